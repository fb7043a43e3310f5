/*
 * Cleans the system's raw computer name for showing elsewhere, and answers repeated requests from
 * one mutex-guarded cache that stores only cleaned names.
 */
#include "platform/network/host.hpp"

#include "common/text.hpp"
#include "platform/network/computer.hpp"

namespace varnel_desktop::platform::network::host {

namespace {

constexpr std::size_t name_limit = 64;

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::optional<std::string> clean_name(std::string_view raw) {
    const std::string valid = varnel::text::from_bytes_lossy(raw);
    const std::string_view trimmed = varnel::text::trim(valid);
    std::string kept;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < trimmed.size() && count < name_limit;) {
        const char32_t c = varnel::text::next_scalar(trimmed, pos);
        if (!is_control(c)) {
            varnel::text::append_utf8(kept, c);
            ++count;
        }
    }
    // The second trim is needed because the loop can bring white space to an edge: a cut after 64
    // kept characters may leave a trailing blank.
    std::string cleaned(varnel::text::trim(kept));
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

NameCache::NameCache(Lookup lookup, Clock clock) : lookup_(std::move(lookup)), clock_(std::move(clock)) {}

std::optional<std::string> NameCache::name() {
    const std::lock_guard lock(mutex_);
    const auto now = clock_();
    // The time stamp, not the name, tells whether a lookup was made, so a missing name is also
    // served until exactly 60 seconds have passed.
    if (looked_up_at_ && now - *looked_up_at_ < lifetime) {
        return name_;
    }
    const auto raw = lookup_();
    name_ = raw ? clean_name(*raw) : std::nullopt;
    looked_up_at_ = now;
    return name_;
}

std::optional<std::string> name() {
    static NameCache cache([] { return platform::network::computer_name(); });
    return cache.name();
}

} // namespace varnel_desktop::platform::network::host
