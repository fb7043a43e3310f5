/*
 * Implements the mutex as a `locked` flag beside a list of parked waiters, both guarded by that
 * list's mutex. Guards share this state by pointer, so one can still unlock after its AsyncMutex
 * is gone. `lock` waits in `async_acquire` and then wraps the ownership it was given with `adopt`.
 */
#include "common/async/async_mutex.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace varnel::async {

struct AsyncMutex::State {
    std::shared_ptr<Waiters> waiters = std::make_shared<Waiters>();
    bool locked = false; // guarded by the waiters' mutex
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::Waiters& AsyncMutex::waiters(State& state) {
    return *state.waiters;
}

bool AsyncMutex::take_if_free(State& state) {
    if (state.locked) {
        return false;
    }
    state.locked = true;
    return true;
}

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
    // Moving the pointer out empties the guard, so a second release, or the destructor after a
    // release, does nothing.
    if (auto state = std::move(state_)) {
        unlock(*state);
    }
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(state_->waiters->mutex);
    if (!take_if_free(*state_)) {
        return std::nullopt;
    }
    return Guard(state_);
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await async_acquire(boost::asio::use_awaitable);
    co_return adopt();
}

void AsyncMutex::unlock(State& state) {
    std::unique_lock lock(state.waiters->mutex);
    // Ownership passes straight to the oldest waiter, so nobody can slip in between.
    auto next = state.waiters->take_first();
    if (!next) {
        state.locked = false;
        return;
    }
    // `locked` stays true: the woken waiter adopts a mutex that was never free.
    lock.unlock();
    std::move(*next).complete({});
}

} // namespace varnel::async
