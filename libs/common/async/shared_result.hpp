#pragma once
// A one-shot result many can wait for: set once, after which every waiter, present or future, is woken and
// reads it. Later sets are ignored. Safe to use from any thread; copies share the same result.

#include "common/async/notify.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varnel::async {

template <typename T> class SharedResult {
public:
    SharedResult() : core_(std::make_shared<Core>()) {}

    // Stores the result and wakes every waiter; false, changing nothing, when a result was already set.
    bool set(T value) {
        {
            std::lock_guard lock(core_->mutex);
            if (core_->value) {
                return false;
            }
            core_->value = std::move(value);
        }
        core_->done.notify_all();
        return true;
    }

    std::optional<T> peek() const {
        std::lock_guard lock(core_->mutex);
        return core_->value;
    }

    // Completes with no error once the result is set (at once when it already is), or with operation_aborted
    // when the wait is cancelled; `peek` then has the result.
    template <typename Token> auto async_wait(Token&& token) const {
        return core_->done.async_wait(0, std::forward<Token>(token));
    }

private:
    struct Core {
        std::mutex mutex;
        std::optional<T> value;
        Notify done; // notified once, when the value is set
    };
    std::shared_ptr<Core> core_;
};

} // namespace varnel::async
