#pragma once
// The computer's name as devices and the account server are shown it: cleaned, and asked of the system at
// most once a minute however often it is wanted (the relay link wants it on every device request).

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::network::host {

// White space trimmed, control characters (U+0000–U+001F, U+007F–U+009F) dropped, at most 64 characters
// kept, trimmed again; none when nothing is left.
std::optional<std::string> clean_name(std::string_view raw);

// A cleaned name remembered for a minute, a remembered absence included. Concurrent callers wait for one
// another, so at most one lookup runs at a time.
class NameCache {
public:
    using Lookup = std::function<std::optional<std::string>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds lifetime{60};

    explicit NameCache(Lookup lookup, Clock clock = std::chrono::steady_clock::now);

    std::optional<std::string> name();

private:
    Lookup lookup_;
    Clock clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> looked_up_at_;
    std::optional<std::string> name_;
};

// The cleaned computer name of this computer (platform::network::computer_name), through one process-wide
// cache.
std::optional<std::string> name();

} // namespace varnel_desktop::platform::network::host
