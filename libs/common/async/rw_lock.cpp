#include "common/async/rw_lock.hpp"

#include "common/async/notify.hpp"

#include <cstddef>
#include <mutex>

namespace varnel::async {

// Everyone passes the entry mutex in arrival order. A reader leaves it at once, counted among the readers; a
// writer keeps it, so nobody gets past it, and waits until the readers already inside have gone.
struct RwLock::State {
    AsyncMutex entry;
    std::mutex mutex;
    std::size_t readers = 0; // guarded by `mutex`
    Notify left;             // a reader went
};

RwLock::RwLock() : state_(std::make_shared<State>()) {}

RwLock::SharedGuard& RwLock::SharedGuard::operator=(SharedGuard&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

RwLock::SharedGuard::~SharedGuard() {
    release();
}

void RwLock::SharedGuard::release() {
    if (auto state = std::move(state_)) {
        leave_shared(*state);
    }
}

RwLock::SharedGuard RwLock::enter_shared(const std::shared_ptr<State>& state) {
    const std::lock_guard lock(state->mutex);
    ++state->readers;
    return SharedGuard(state);
}

bool RwLock::no_readers(State& state) {
    const std::lock_guard lock(state.mutex);
    return state.readers == 0;
}

void RwLock::leave_shared(State& state) {
    {
        const std::lock_guard lock(state.mutex);
        --state.readers;
    }
    state.left.notify_all();
}

boost::asio::awaitable<RwLock::SharedGuard> RwLock::lock_shared() {
    const auto state = state_;
    auto entry = co_await state->entry.lock();
    co_return enter_shared(state);
}

boost::asio::awaitable<RwLock::Guard> RwLock::lock() {
    const auto state = state_;
    auto entry = co_await state->entry.lock();
    for (;;) {
        const auto seen = state->left.epoch();
        if (no_readers(*state)) {
            break;
        }
        co_await state->left.wait(seen);
    }
    co_return Guard(std::move(entry));
}

std::optional<RwLock::SharedGuard> RwLock::try_lock_shared() {
    auto entry = state_->entry.try_lock();
    if (!entry) {
        return std::nullopt;
    }
    return enter_shared(state_);
}

std::optional<RwLock::Guard> RwLock::try_lock() {
    auto entry = state_->entry.try_lock();
    if (!entry || !no_readers(*state_)) {
        return std::nullopt;
    }
    return Guard(std::move(*entry));
}

} // namespace varnel::async
