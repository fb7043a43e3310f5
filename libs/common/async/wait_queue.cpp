/*
 * Queues completion handlers in the order they were parked and posts each to its own executor
 * through `complete`. Parking and taking expect the caller to hold `mutex`, while `cancel`, run
 * from a cancellation slot, locks it itself. Whichever side removes a waiter from the list first
 * owns its completion.
 */
#include "common/async/wait_queue.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace varnel::async::detail {
namespace asio = boost::asio;

void complete(Parked parked, boost::system::error_code ec) {
    auto work = std::move(parked.work);
    asio::post(work, asio::append(std::move(parked.handler), ec));
}

void WaitQueue::park(Parked waiter) {
    // Ids keep growing and are not reused when a waiter leaves: with waiter 0 woken, the next gets
    // 1, so a late cancel of 0 cannot hit it.
    waiter.id = next_id_++;
    auto slot = asio::get_associated_cancellation_slot(waiter.handler);
    if (slot.is_connected()) {
        // The slot may fire after the waiter was woken (its handler already taken): then it finds nothing.
        slot.assign([weak = weak_from_this(), id = waiter.id](asio::cancellation_type) {
            if (auto queue = weak.lock()) {
                queue->cancel(id);
            }
        });
    }
    parked_.push_back(std::move(waiter));
}

std::optional<Parked> WaitQueue::take_front() {
    if (parked_.empty()) {
        return std::nullopt;
    }
    Parked front = std::move(parked_.front());
    parked_.pop_front();
    return front;
}

std::vector<Parked> WaitQueue::take_all() {
    std::vector<Parked> all;
    all.reserve(parked_.size());
    for (auto& p : parked_) {
        all.push_back(std::move(p));
    }
    parked_.clear();
    return all;
}

void WaitQueue::cancel(std::uint64_t id) {
    std::optional<Parked> found;
    {
        std::lock_guard lock(mutex);
        for (auto it = parked_.begin(); it != parked_.end(); ++it) {
            if (it->id == id) {
                found = std::move(*it);
                parked_.erase(it);
                break;
            }
        }
    }
    // Empty when the waiter was already taken; otherwise completed here, after the lock is
    // released.
    if (found) {
        complete(std::move(*found), asio::error::operation_aborted);
    }
}

} // namespace varnel::async::detail
