#pragma once
// An unbounded first-in first-out queue that any thread may fill and one coroutine empties: pushing never
// waits, and a waiter takes the queue's epoch before it looks, so that nothing pushed in between is missed.
// Once closed, pushes are refused and dropped; what was pushed before stays to be taken.
//
//     for (;;) {
//         const auto seen = box.changed.epoch();
//         if (auto item = box.try_pop()) { use(*item); continue; }
//         if (box.closed()) break;
//         co_await box.changed.wait(seen);
//     }

#include "common/async/notify.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace varnel_desktop::relay::tunnel {

template <typename T> class Mailbox {
public:
    // False, dropping the item, once the mailbox is closed.
    bool push(T item) {
        {
            const std::lock_guard lock(mutex_);
            if (closed_) {
                return false;
            }
            items_.push_back(std::move(item));
        }
        changed.notify_all();
        return true;
    }
    std::optional<T> try_pop() {
        const std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    bool empty() const {
        const std::lock_guard lock(mutex_);
        return items_.empty();
    }
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed.notify_all();
    }
    bool closed() const {
        const std::lock_guard lock(mutex_);
        return closed_;
    }

    varnel::async::Notify changed;

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
};

} // namespace varnel_desktop::relay::tunnel
