#pragma once
// A watch value: one current value with a version that grows on every change. Any number of waiters wait for
// the version to move past the one they saw; every change wakes them all, and they re-read the latest value,
// so values they missed in between do not matter. Safe to use from any thread; copies share the same value.
// Its owner may close it to say that no value will follow: the waiters wake, and `closed` answers true.

#include "common/async/notify.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace varnel::async {

template <typename T> class Watch {
public:
    explicit Watch(T initial) : core_(std::make_shared<Core>(std::move(initial))) {}

    struct Snapshot {
        T value;
        std::uint64_t version;
    };

    Snapshot snapshot() const {
        std::lock_guard lock(core_->mutex);
        return {core_->value, core_->changed.epoch()};
    }
    T get() const { return snapshot().value; }

    // Replaces the value and wakes every waiter.
    void set(T value) {
        modify([&](T& current) {
            current = std::move(value);
            return true;
        });
    }

    // Changes the value in place; `change(T&)` answers whether it changed anything, and only then is the
    // version moved on and are the waiters woken. Answers what `change` answered.
    template <typename Change> bool modify(Change&& change) {
        std::lock_guard lock(core_->mutex);
        if (!change(core_->value)) {
            return false;
        }
        core_->changed.notify_all(); // under the lock, so that a snapshot's value and version always agree
        return true;
    }

    // Wakes every waiter for the last time.
    void close() {
        std::lock_guard lock(core_->mutex);
        core_->closed = true;
        core_->changed.notify_all();
    }
    bool closed() const {
        std::lock_guard lock(core_->mutex);
        return core_->closed;
    }

    // Completes with no error once the version differs from `seen` (at once when it already does), or with
    // operation_aborted when the wait is cancelled.
    template <typename Token> auto async_wait_change(std::uint64_t seen, Token&& token) const {
        return core_->changed.async_wait(seen, std::forward<Token>(token));
    }

private:
    struct Core {
        explicit Core(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        T value;
        bool closed = false;
        Notify changed;
    };
    std::shared_ptr<Core> core_;
};

} // namespace varnel::async
