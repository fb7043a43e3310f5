#include "common/async/async_mutex.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace varnel::async {

struct AsyncMutex::State : detail::WaitQueue {
    bool locked = false; // guarded by `mutex`
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

AsyncMutex::Guard::~Guard() {
    release();
}

void AsyncMutex::Guard::release() {
    if (auto state = std::move(state_)) {
        unlock(*state);
    }
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(state_->mutex);
    if (state_->locked) {
        return std::nullopt;
    }
    state_->locked = true;
    return Guard(state_);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await async_acquire(boost::asio::use_awaitable);
    co_return adopt();
}

void AsyncMutex::acquire(const std::shared_ptr<State>& state, detail::Parked waiter) {
    std::unique_lock lock(state->mutex);
    if (!state->locked) {
        state->locked = true;
        lock.unlock();
        detail::complete(std::move(waiter));
        return;
    }
    state->park(std::move(waiter));
}

void AsyncMutex::unlock(State& state) {
    std::unique_lock lock(state.mutex);
    // Ownership passes straight to the oldest waiter, so nobody can slip in between.
    auto next = state.take_front();
    if (!next) {
        state.locked = false;
        return;
    }
    lock.unlock();
    detail::complete(std::move(*next));
}

} // namespace varnel::async
