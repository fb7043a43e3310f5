/*
 * Drives one Keeper that lives as long as the coroutine, so a hold taken in one pass lasts into
 * the next and goes when the loop ends.
 */
#include "agent/awake/awake.hpp"

#include "agent/awake/keeper.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_desktop::agent::awake {
namespace asio = boost::asio;

asio::awaitable<void> run(varnel::async::Watch<prefs::KeepAwake> policy, Layers layers) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
    // Copied first, because layers is moved into the keeper on the next line.
    const auto tick = layers.tick;
    Keeper keeper(std::move(layers));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!policy.closed()) {
        // Value and version come from one snapshot, so the wait below is measured against the
        // policy this pass used.
        const auto now = policy.snapshot();
        keeper.pass(now.value);
        timer.expires_after(tick);
        co_await (timer.async_wait(no_throw) || policy.async_wait_change(now.version, no_throw));
    }
}

} // namespace varnel_desktop::agent::awake
