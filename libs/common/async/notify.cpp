#include "common/async/notify.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace varnel::async {

struct Notify::State : detail::WaitQueue {
    std::uint64_t epoch = 0; // guarded by `mutex`
};

Notify::Notify() : state_(std::make_shared<State>()) {}

std::uint64_t Notify::epoch() const {
    std::lock_guard lock(state_->mutex);
    return state_->epoch;
}

void Notify::notify_all() {
    std::vector<detail::Parked> woken;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->epoch;
        woken = state_->take_all();
    }
    for (auto& parked : woken) {
        detail::complete(std::move(parked));
    }
}

boost::asio::awaitable<void> Notify::wait(std::uint64_t seen) {
    co_await async_wait(seen, boost::asio::use_awaitable);
}

void Notify::start_wait(const std::shared_ptr<State>& state, std::uint64_t seen, detail::Parked waiter) {
    std::unique_lock lock(state->mutex);
    if (state->epoch != seen) {
        lock.unlock();
        detail::complete(std::move(waiter));
        return;
    }
    state->park(std::move(waiter));
}

} // namespace varnel::async
