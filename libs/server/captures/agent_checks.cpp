#include "server/agents/registry.hpp"
#include "server/captures/captures.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::captures {
namespace {

namespace asio = boost::asio;

// The registry is held for as long as its check runs.
// Every check ends by sending what was saved for an agent that can now take it.
asio::awaitable<agents::Catalog> catalog_of(Captures pipeline, std::shared_ptr<agents::Agents> registry) {
    auto catalog = co_await registry->catalog();
    auto state = pipeline.lock();
    pipeline.send_unconnected(*state);
    co_return catalog;
}

// The pipeline is taken by value: a check may outlive the handle it was started from.
asio::awaitable<void> check_to_pick(Captures pipeline, std::shared_ptr<agents::Agents> registry) {
    if (!registry->is_fresh()) {
        const auto hermes = co_await registry->hermes_answers();
        if (hermes) {
            registry->note_first(agents::FirstAgent{"hermes", "Hermes"});
            auto state = pipeline.lock();
            pipeline.send_unconnected(*state);
            co_return;
        }
    }
    co_await pipeline.check_agents(std::move(registry));
}

} // namespace

asio::awaitable<agents::Catalog> Captures::check_agents(std::shared_ptr<agents::Agents> registry) const {
    return catalog_of(*this, std::move(registry));
}

asio::awaitable<void> Captures::check_agents_to_pick(std::shared_ptr<agents::Agents> registry) const {
    return check_to_pick(*this, std::move(registry));
}

asio::awaitable<void> Captures::check_agents_soon(WeakCaptures weak) {
    const auto pipeline = weak.upgrade();
    if (!pipeline) {
        co_return;
    }
    if (auto registry = pipeline->agents()) {
        co_await pipeline->check_agents(std::move(registry));
    }
}

asio::awaitable<void> Captures::check_agents_to_pick_soon(WeakCaptures weak) {
    const auto pipeline = weak.upgrade();
    if (!pipeline) {
        co_return;
    }
    if (auto registry = pipeline->agents()) {
        co_await pipeline->check_agents_to_pick(std::move(registry));
    }
}

asio::awaitable<void> Captures::agent_check(std::chrono::milliseconds delay, WeakCaptures weak) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    const auto pipeline = weak.upgrade();
    if (!pipeline) {
        co_return;
    }
    {
        // Cleared before the check, so that the check may schedule the next one.
        auto state = pipeline->lock();
        state->waiting.agent_check = false;
    }
    if (auto registry = pipeline->agents()) {
        registry->check_again();
        co_await pipeline->check_agents(std::move(registry));
    }
}

} // namespace varnel_server::captures
