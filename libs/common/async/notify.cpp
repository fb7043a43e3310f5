#include "common/async/notify.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace varnel::async {

struct Notify::State {
    std::shared_ptr<Waiters> waiters = std::make_shared<Waiters>();
    std::uint64_t epoch = 0; // guarded by the waiters' mutex
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::Waiters& Notify::waiters(State& state) {
    return *state.waiters;
}
std::uint64_t Notify::epoch_of(const State& state) {
    return state.epoch;
}

std::uint64_t Notify::epoch() const {
    std::lock_guard lock(state_->waiters->mutex);
    return state_->epoch;
}

void Notify::notify_all() {
    // Completed under the lock (a completion is only posted, never run here): once the lock is released no
    // copy of a waiter's executor is left on this thread, so an owner that takes the lock after its
    // io_context has stopped may destroy that io_context safely.
    std::lock_guard lock(state_->waiters->mutex);
    ++state_->epoch;
    for (auto& waiter : state_->waiters->take_all()) {
        std::move(waiter).complete({});
    }
}

boost::asio::awaitable<void> Notify::wait(std::uint64_t seen) {
    co_await async_wait(seen, boost::asio::use_awaitable);
}

} // namespace varnel::async
