/*
 * Gives the real clocks behind the `Clock` interface, and turns wall times into the unsigned
 * milliseconds used for stamps.
 */
#include "relay/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_desktop::relay {
namespace {

namespace asio = boost::asio;

class SystemClock final : public Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall() const override { return std::chrono::system_clock::now(); }

    asio::awaitable<void> wait_until(Instant deadline) override {
        // The timer lives in the coroutine's frame and runs on the awaiting coroutine's executor,
        // so no executor has to be passed in.
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

} // namespace

std::shared_ptr<Clock> system_clock() {
    return std::make_shared<SystemClock>();
}

std::uint64_t unix_ms(WallTime when) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // The sign is tested before the cast, since -1 would otherwise become 18446744073709551615.
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

} // namespace varnel_desktop::relay
