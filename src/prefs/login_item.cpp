/*
 * Decides when the login item's autostart entry is written or removed, and reports its state.
 * Three paths change it: the Settings switch through set and follow, the work that explained hands
 * back, and reconcile at the app's start. Each leaves the entry alone outside an app folder or
 * beside a separate agent job, and ends in current, which reads the state again, so a failed
 * change is logged and shows only in the status. Both set and explained save their preference
 * before anything touches the entry.
 */
#include "prefs/login_item.hpp"

#include "platform/bundle.hpp"
#include "prefs/changes.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace varnel_desktop::prefs::login_item {

namespace {

void write_line(const Host& host, const std::string& text) {
    if (host.line) {
        host.line(text);
        return;
    }
    // The newline joins the text in one buffer, so that the line goes out in a single write; a
    // failure here has nowhere left to be reported.
    const std::string out = text + '\n';
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

// Whether the item is ours to change at all.
bool changeable(const Host& host) {
    // The order matters: jobs and service are dereferenced only when bundled, so a host outside an
    // app folder may leave them null. An unavailable item, such as an entry that can't be read, is
    // neither overwritten nor removed.
    return host.bundled && !separate_job_runs(*host.jobs) && host.service->status() != Status::unavailable;
}

void turn(bool on, const Host& host) {
    if (auto turned = host.service->set(on); !turned) {
        write_line(host,
                   fmt::format("login item: couldn't turn it {}: {}", on ? "on" : "off", turned.error()));
    }
}

} // namespace

std::string_view to_string(Status status) {
    switch (status) {
    case Status::unavailable:
        return "unavailable";
    case Status::separate_job:
        return "separate_job";
    case Status::not_registered:
        return "not_registered";
    case Status::enabled:
        return "enabled";
    case Status::requires_approval:
        return "requires_approval";
    }
    return "unavailable";
}

platform::session::autostart::Entry entry_for(const std::filesystem::path& folder,
                                              const std::filesystem::path& program) {
    return {folder / entry_name, "Varnel", {program.string(), "--agent", std::string(argument)}};
}

AutostartService::AutostartService(std::optional<platform::session::autostart::Entry> entry)
    : entry_(std::move(entry)) {}

AutostartService AutostartService::of_this_program() {
    const auto folder = platform::session::autostart::folder();
    const auto program = platform::bundle::executable();
    if (!folder || !program) {
        return AutostartService(std::nullopt);
    }
    return AutostartService(entry_for(*folder, *program));
}

std::expected<void, std::string> AutostartService::set(bool on) {
    if (!entry_) {
        return std::unexpected(std::string("no autostart folder"));
    }
    return on ? platform::session::autostart::write(*entry_)
              : platform::session::autostart::remove(entry_->file);
}

Status AutostartService::status() {
    if (!entry_) {
        return Status::unavailable;
    }
    switch (platform::session::autostart::state(*entry_)) {
    case platform::session::autostart::State::missing:
        return Status::not_registered;
    case platform::session::autostart::State::enabled:
        return Status::enabled;
    case platform::session::autostart::State::switched_off:
        return Status::requires_approval;
    case platform::session::autostart::State::unreadable:
        break;
    }
    return Status::unavailable;
}

bool separate_job_runs(platform::session::services::Jobs& jobs) {
    return jobs.loaded("mac.varnel.agent") || jobs.loaded("legacy.varnel.agent");
}

Status current(const Host& host) {
    if (!host.bundled) {
        return Status::unavailable;
    }
    // A separate job outranks the entry: with both present the status is separate_job, whatever
    // the file says.
    if (separate_job_runs(*host.jobs)) {
        return Status::separate_job;
    }
    return host.service->status();
}

std::expected<Status, std::string> set(bool on, prefs::Global& global, const Host& host) {
    if (auto saved = global.update(prefs::changes::start_at_login(on)); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return follow(on, host);
}

Status follow(bool on, const Host& host) {
    // This is the user's own choice, so the entry is written even when it is switched off in the
    // session's settings, a state that reconcile leaves alone while start_at_login is on.
    if (changeable(host)) {
        turn(on, host);
    }
    // Linux has no page that asks the user to allow a login item: one switched off in the session's
    // settings was written afresh above, and shows as requires_approval only when that failed.
    return current(host);
}

std::expected<std::optional<std::function<Status()>>, std::string> explained(prefs::Global& global,
                                                                             const Host& host) {
    if (global.get().login_item_explained) {
        return std::nullopt;
    }
    if (auto saved = global.update(prefs::changes::login_item_explained()); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    // The host is copied, but its jobs and service pointers must still be valid when the work
    // runs. start_at_login is the value from now, while the job and the item's status are checked
    // only at that later time.
    return [host, start_at_login = global.get().start_at_login] {
        if (start_at_login && host.bundled && !separate_job_runs(*host.jobs) &&
            host.service->status() == Status::not_registered) {
            turn(true, host);
        }
        return current(host);
    };
}

Status reconcile(const prefs::Prefs& prefs, const Host& host) {
    if (host.bundled && !separate_job_runs(*host.jobs)) {
        const Status status = host.service->status();
        const bool told = prefs.login_item_explained || prefs.setup_hidden;
        // An entry in requires_approval stays as it is while start_at_login is on, so an app start
        // doesn't undo the switching off; with start_at_login off it is removed just like an
        // enabled one.
        if (prefs.start_at_login && told && status == Status::not_registered) {
            turn(true, host);
        } else if (!prefs.start_at_login &&
                   (status == Status::enabled || status == Status::requires_approval)) {
            turn(false, host);
        }
    }
    return current(host);
}

} // namespace varnel_desktop::prefs::login_item
