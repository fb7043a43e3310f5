/*
 * Gives each thread id one shared asynchronous mutex while the map itself keeps only weak
 * pointers, so a gate's life depends on its holders and waiters.
 */
#include "server/captures/handoff/thread_gates.hpp"

namespace varnel_server::captures::handoff {

std::shared_ptr<varnel::async::AsyncMutex> ThreadGates::gate_of(const std::string& thread_id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(gates_, [](const auto& entry) { return entry.second.expired(); });
    if (auto gate = gates_[thread_id].lock()) {
        return gate;
    }
    auto gate = std::make_shared<varnel::async::AsyncMutex>();
    gates_[thread_id] = gate;
    return gate;
}

boost::asio::awaitable<ThreadGates::Held> ThreadGates::lock(const std::string& thread_id) {
    // This pointer keeps the gate alive while the coroutine is suspended below.
    auto gate = gate_of(thread_id);
    auto guard = co_await gate->lock();
    co_return Held(std::move(gate), std::move(guard));
}

} // namespace varnel_server::captures::handoff
