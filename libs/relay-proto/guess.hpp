#pragma once
// Counts the tries at a short pairing code that anyone on the home network can make: per client over ten
// minutes, and over all clients in one-minute windows with a smaller allowance for clients that have tried
// before. A try is counted before the code is compared and handed back when the code was right, so only wrong
// codes use up the allowance. In memory only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_relay_proto::guess {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::chrono::seconds client_period{600};
inline constexpr std::chrono::seconds window_length{60};
// Beyond this many clients the table is pruned, so memory stays bounded whatever the number of clients.
inline constexpr std::size_t table_limit = 50'000;

// The receipt of a counted try, given back when the code was right.
struct Guess {
    std::string key;
    Instant window_start;
    // The client's period after counting; absent when the table was full and the client was not recorded.
    std::optional<Instant> key_since;
    // The client had counted tries before this one.
    bool repeat = false;
};

struct ClientCount {
    Instant first;
    std::uint32_t count = 0;
    bool operator==(const ClientCount&) const = default;
};

struct GuessCounts {
    std::optional<Instant> window_start;
    std::uint32_t window_count = 0;
    std::uint32_t repeat_count = 0;
    std::map<std::string, ClientCount, std::less<>> clients;
    bool operator==(const GuessCounts&) const = default;
};

class Guesses {
public:
    // The clock is the monotonic one unless a test gives its own.
    Guesses();
    explicit Guesses(std::function<Instant()> clock);

    // A receipt when the try is allowed and counted; nothing, with nothing changed, when it is refused.
    std::optional<Guess> try_guess(std::string_view key, std::uint32_t client_limit,
                                   std::uint32_t window_limit, std::uint32_t repeat_limit);
    // Refunds a try whose code was right, unless its client period or window has ended since.
    void hit(const Guess& guess);

    GuessCounts counts() const;

private:
    std::function<Instant()> clock_;
    mutable std::mutex mutex_;
    GuessCounts counts_;
};

} // namespace varnel_relay_proto::guess
