/*
 * Keeps the location-sharing state and turns raw positions into the short place name a message can
 * carry. A request runs from refresh through the permission check to the position source, comes
 * back in position, goes through the namer and ends in found, which stores the place or the
 * failure. The status, the remembered place, its age and the busy flag share one mutex, released
 * before the source or the namer is called, since either may answer at once on the same thread and
 * lock it again. A position that arrives after sharing was switched off or refused changes neither
 * status nor place.
 */
#include "prefs/location.hpp"

#include "common/text.hpp"
#include "common/time.hpp"

#include <fmt/format.h>

namespace varnel_desktop::prefs::location {

namespace {

constexpr std::size_t longest_place = 64;

std::optional<std::string> part(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    const auto trimmed = varnel::text::trim(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

// The first `n` characters of valid UTF-8.
std::string_view first_characters(std::string_view text, std::size_t n) {
    // Counts characters but cuts by bytes, so a letter is never split: for "Zürich" and n = 2, pos
    // ends at 3 and the result is "Zü".
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < n && pos < text.size(); ++taken) {
        varnel::text::next_scalar(text, pos);
    }
    return text.substr(0, pos);
}

// A time stamp the calendar can write (years 1 to 9999), else now.
std::string time_text(Clock::time_point taken, Clock::time_point now) {
    using std::chrono::seconds;
    constexpr seconds first_day{-62135596800};
    constexpr seconds last_second{253402300799};
    const auto since = std::chrono::duration_cast<seconds>(taken.time_since_epoch());
    return varnel::time::iso(since < first_day || since > last_second ? now : taken);
}

} // namespace

std::string description(const Status& status) {
    struct Text {
        std::string operator()(const Off&) const {
            return "Tells your agent the town this computer is in, with each message you type here, so it "
                   "can "
                   "answer things like \"coffee nearby\". Never your coordinates.";
        }
        std::string operator()(const Asking&) const { return "Finding where this computer is…"; }
        std::string operator()(const Located& located) const {
            return fmt::format("Your agent sees: {}", located.place);
        }
        std::string operator()(const Denied&) const {
            return "Location access is off for Varnel. Turn it on in your desktop's settings under Privacy → "
                   "Location Services.";
        }
        std::string operator()(const Failed& failed) const { return failed.text; }
    };
    return std::visit(Text{}, status);
}

// A blank area counts as missing, so the country stands in for it: "Lyon" with only the country
// "France" gives "Lyon, France". With locality and area both "Hamburg" the result is "Hamburg",
// and the country isn't tried.
std::optional<std::string> place_name(const PlaceParts& parts) {
    const auto locality = part(parts.locality);
    auto region = part(parts.area);
    if (!region) {
        region = part(parts.country);
    }
    if (!locality) {
        return region;
    }
    if (!region || *region == *locality) {
        return locality;
    }
    return fmt::format("{}, {}", *locality, *region);
}

Sharing::Sharing(Positions* positions, Namer* namer, std::function<Clock::time_point()> now)
    : positions_(positions), namer_(namer), now_(std::move(now)) {}

void Sharing::set_enabled(bool on) {
    {
        const std::scoped_lock lock(mutex_);
        if (!on) {
            status_ = Off{};
            remembered_.reset();
            busy_ = false;
            return;
        }
        // Only Off becomes Asking: switching on again keeps a place already shown while a new
        // position is fetched.
        if (std::holds_alternative<Off>(status_)) {
            status_ = Asking{};
        }
    }
    refresh();
}

void Sharing::refresh() {
    {
        const std::scoped_lock lock(mutex_);
        if (busy_ || std::holds_alternative<Off>(status_)) {
            return;
        }
        // Claimed under the lock, so two threads can't both send a request from here; found, a
        // refusal or switching off clears it.
        busy_ = true;
    }
    if (positions_ == nullptr) {
        position_failed();
        return;
    }
    switch (positions_->permission()) {
    case Permission::undecided:
        // The request waits for the answer; the busy flag stays until then.
        positions_->ask_permission(*this);
        return;
    case Permission::refused:
        authorized(Permission::refused);
        return;
    case Permission::allowed:
        // Sharing may have been switched off since the lock was released, so the state is checked
        // again before asking.
        if (authorized(Permission::allowed)) {
            positions_->request(*this);
        }
        return;
    }
}

Status Sharing::status() const {
    const std::scoped_lock lock(mutex_);
    return status_;
}

std::optional<Location> Sharing::current(bool share_location) {
    if (!share_location) {
        return std::nullopt;
    }
    // Checked for each message, so that access withdrawn meanwhile forgets the place before it can
    // be sent.
    if (positions_ != nullptr && positions_->permission() == Permission::refused) {
        authorized(Permission::refused);
        return std::nullopt;
    }
    std::optional<Location> copy;
    bool stale = true;
    {
        const std::scoped_lock lock(mutex_);
        if (std::holds_alternative<Denied>(status_)) {
            return std::nullopt;
        }
        copy = remembered_;
        // Age counts from when the name arrived, not from when the position was taken: at 300 s
        // the place is still fresh, at 301 s stale.
        stale = !remembered_ || now_() - found_at_ > fresh_for;
    }
    if (stale) {
        refresh();
    }
    return copy;
}

void Sharing::permission_changed(Permission permission) {
    if (!authorized(permission) || positions_ == nullptr) {
        return;
    }
    {
        const std::scoped_lock lock(mutex_);
        busy_ = true;
    }
    positions_->request(*this);
}

void Sharing::position(const Position& position) {
    std::string at = time_text(position.taken, now_());
    if (namer_ == nullptr) {
        found(std::nullopt, std::move(at), not_named);
        return;
    }
    // The callback must run at most once, as the time text is moved out of it, and this object
    // must still exist when it does.
    namer_->name(position, [this, at](std::optional<PlaceParts> parts) mutable {
        found(parts ? place_name(*parts) : std::nullopt, std::move(at), not_named);
    });
}

void Sharing::position_failed() {
    found(std::nullopt, "", not_found);
}

bool Sharing::authorized(Permission permission) {
    const std::scoped_lock lock(mutex_);
    if (std::holds_alternative<Off>(status_)) {
        return false;
    }
    switch (permission) {
    case Permission::refused:
        status_ = Denied{};
        remembered_.reset();
        busy_ = false;
        return false;
    case Permission::undecided:
        return false;
    case Permission::allowed:
        if (std::holds_alternative<Denied>(status_)) {
            status_ = Asking{};
        }
        return true;
    }
    return false;
}

void Sharing::found(std::optional<std::string> name, std::string at, std::string_view failure) {
    const std::scoped_lock lock(mutex_);
    busy_ = false;
    if (std::holds_alternative<Off>(status_) || std::holds_alternative<Denied>(status_)) {
        return;
    }
    if (name) {
        // Made valid UTF-8 first, which first_characters relies on; the end is trimmed again
        // because the cut can fall just after a space.
        const std::string text = varnel::text::from_bytes_lossy(*name);
        const std::string place(
            varnel::text::trim_end(first_characters(varnel::text::trim(text), longest_place)));
        if (!place.empty()) {
            status_ = Located{place};
            remembered_ = Location{place, std::move(at)};
            found_at_ = now_();
            return;
        }
    }
    // A failed retry keeps the earlier place and its Located status; found_at_ stays old too, so
    // once the place is stale the next message asks again.
    if (!remembered_) {
        status_ = Failed{std::string(failure)};
    }
}

} // namespace varnel_desktop::prefs::location
