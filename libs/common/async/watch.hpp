#pragma once
// A watch value: one current value with a version that grows on every change. Any number of waiters wait for
// the version to move past the one they saw; every change wakes them all, and they re-read the latest value,
// so values they missed in between do not matter. Safe to use from any thread; copies share the same value.

#include "common/async/wait_list.hpp"

#include <boost/asio/async_result.hpp>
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
        return {core_->value, core_->version};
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
        std::vector<typename List::Waiter> woken;
        {
            std::lock_guard lock(core_->mutex);
            if (!change(core_->value)) {
                return false;
            }
            ++core_->version;
            woken = core_->take_all();
        }
        for (auto& waiter : woken) {
            std::move(waiter).complete({});
        }
        return true;
    }

    // Completes with no error once the version differs from `seen` (at once when it already does), or with
    // operation_aborted when the wait is cancelled.
    template <typename Token> auto async_wait_change(std::uint64_t seen, Token&& token) const {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [core = core_, seen](auto handler) {
                std::unique_lock lock(core->mutex);
                if (core->version != seen) {
                    lock.unlock();
                    List::waiter(std::move(handler)).complete({});
                    return;
                }
                core->park(std::move(handler));
            },
            token);
    }

private:
    using List = detail::WaitList<>;
    struct Core : List {
        explicit Core(T initial) : value(std::move(initial)) {}
        T value;
        std::uint64_t version = 0;
    };
    std::shared_ptr<Core> core_;
};

} // namespace varnel::async
