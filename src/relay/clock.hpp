#pragma once
// The clocks the relay link's shared state reads and waits on: the monotonic one for limits and deadlines,
// the wall clock for pairing expiry and time stamps. Tests give their own, so that waits of seconds run
// without waiting.
//
//     co_await clock.wait_until(clock.now() + 2s);   // a cancelled wait ends with operation_aborted

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace varnel_desktop::relay {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;
    virtual WallTime wall() const = 0;
    // Completes once `now()` is at or past the deadline; at once when it already is.
    virtual boost::asio::awaitable<void> wait_until(Instant deadline) = 0;
};

// The steady and system clocks, and an Asio timer.
std::shared_ptr<Clock> system_clock();

// Milliseconds since the Unix epoch; 0 for a time before it.
std::uint64_t unix_ms(WallTime when);

} // namespace varnel_desktop::relay
