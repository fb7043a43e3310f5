#pragma once
// The relay link's log lines, folded: a peer that makes the same thing happen over and over (frames that
// don't decode, errors for no request) gets one line of each kind a minute, not one per time. The first
// line of a kind is written; those of the same kind in the minute after it are only counted, and once the
// minute is over the count is written after that first line's text, "… 1,234 more like this in the last
// minute". Counts are written when a later line comes or `flush` is called after the minute, and all of
// them by `flush_all`.
//
//     fold.line("undecodable", fmt::format("relay: undecodable frame ({} bytes)", size));
//     if (auto due = fold.next_due()) … wake then and fold.flush();

#include "relay/clock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::tunnel {

inline constexpr std::chrono::minutes fold_window{1};

// "1,234,567".
std::string grouped(std::uint64_t count);

class LogFold {
public:
    using Write = std::function<void(std::string_view)>;

    LogFold(Write write, std::shared_ptr<Clock> clock);

    // `kind` names what the line says, whatever its details: the same for every line it folds.
    void line(std::string_view kind, std::string_view text);
    // Writes the counts of the minutes that are over.
    void flush();
    void flush_all();
    // When the next count is due; none while nothing is counted.
    std::optional<Instant> next_due() const;

private:
    struct Window {
        Instant began;
        std::string first; // the line that was written
        std::uint64_t more = 0;
    };
    // Under the lock; `all` ignores the time.
    void flush_locked(bool all);

    Write write_;
    std::shared_ptr<Clock> clock_;
    mutable std::mutex lock_;
    std::map<std::string, Window, std::less<>> windows_;
};

} // namespace varnel_desktop::relay::tunnel
