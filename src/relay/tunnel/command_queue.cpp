/*
 * Keeps commands in a mutex-guarded deque with a running cost total, and wakes the other side
 * through two notifiers. Adding signals `changed`, taking signals `taken` and closing signals
 * both, after the lock is released. Closing stops additions but leaves the queued commands to be
 * taken.
 */
#include "relay/tunnel/command_queue.hpp"

namespace varnel_desktop::relay::tunnel {

bool CommandQueue::push(relay::Command command, std::size_t bytes) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        // A line of 100 bytes costs 164, and a command passed with no bytes still costs 64.
        const std::size_t cost = bytes + command_cost;
        items_.emplace_back(std::move(command), cost);
        bytes_ += cost;
    }
    changed.notify_all();
    return true;
}

std::optional<relay::Command> CommandQueue::try_pop() {
    std::optional<relay::Command> command;
    {
        const std::lock_guard lock(mutex_);
        if (items_.empty()) {
            return std::nullopt;
        }
        auto& [front, cost] = items_.front();
        command = std::move(front);
        bytes_ -= cost;
        items_.pop_front();
    }
    taken.notify_all();
    return command;
}

bool CommandQueue::empty() const {
    const std::lock_guard lock(mutex_);
    return items_.empty();
}

bool CommandQueue::has_room_locked() const {
    // Measured before adding, so one command may carry the total past `max_bytes`.
    return closed_ || (items_.size() < max_commands && bytes_ < max_bytes);
}

bool CommandQueue::has_room() const {
    const std::lock_guard lock(mutex_);
    return has_room_locked();
}

boost::asio::awaitable<void> CommandQueue::room() {
    for (;;) {
        // Read before the check, so that a take in between isn't slept through.
        const auto seen = taken.epoch();
        if (has_room()) {
            co_return;
        }
        co_await taken.wait(seen);
    }
}

void CommandQueue::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed.notify_all();
    taken.notify_all();
}

bool CommandQueue::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace varnel_desktop::relay::tunnel
