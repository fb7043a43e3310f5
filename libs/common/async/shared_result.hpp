#pragma once
// A one-shot result many can wait for: set once, after which every waiter, present or future, receives a
// copy. Later sets are ignored. Safe to use from any thread; copies share the same result.

#include "common/async/wait_list.hpp"

#include <boost/asio/async_result.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace varnel::async {

template <typename T> class SharedResult {
    static_assert(std::is_copy_constructible_v<T> && std::is_default_constructible_v<T>,
                  "every waiter gets a copy; a cancelled one gets a default value");

public:
    SharedResult() : core_(std::make_shared<Core>()) {}

    // Stores the result and wakes every waiter; false, changing nothing, when a result was already set.
    bool set(T value) {
        std::vector<typename List::Waiter> woken;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->value) {
                return false;
            }
            core_->value = std::move(value);
            woken = core_->take_all();
        }
        for (auto& waiter : woken) {
            std::move(waiter).complete({}, *core_->value);
        }
        return true;
    }

    std::optional<T> peek() const {
        std::lock_guard lock(core_->mutex);
        return core_->value;
    }

    // Completes with the result once it is set (at once when it already is), or with operation_aborted and a
    // default value when the wait is cancelled.
    template <typename Token> auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, T)>(
            [core = core_](auto handler) {
                std::unique_lock lock(core->mutex);
                if (core->value) {
                    lock.unlock();
                    List::waiter(std::move(handler)).complete({}, *core->value);
                    return;
                }
                core->park(std::move(handler));
            },
            token);
    }

private:
    using List = detail::WaitList<T>;
    struct Core : List {
        std::optional<T> value; // written once, under the mutex; read-only afterwards
    };
    std::shared_ptr<Core> core_;
};

} // namespace varnel::async
