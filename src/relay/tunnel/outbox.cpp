/*
 * Queues encoded frames by lane and hands them out one lane after another, keeping count of their
 * bytes. Under the mutex `push` and `try_pop` keep three things in step: a lane exists only while
 * it has frames, its name is then in `turns_` exactly once, and `bytes_` is the sum over the
 * lanes. Waiters are notified after the lock is released.
 */
#include "relay/tunnel/outbox.hpp"

namespace varnel_desktop::relay::tunnel {

bool Outbox::push(std::string_view lane, const varnel_relay_proto::Frame& frame) {
    // Encoded before the lock is taken, so a large frame doesn't hold up the other threads.
    Queued queued{.message = frame.encode(), .chunk = std::nullopt};
    if (const auto* chunk = std::get_if<varnel_relay_proto::Header::Chunk>(&frame.header.kind)) {
        queued.chunk = chunk->rid;
    }
    const std::size_t cost = queued.message.size() + frame_overhead + lane.size();
    {
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        auto found = lanes_.find(lane);
        if (found == lanes_.end()) {
            found = lanes_.emplace(std::string(lane), Lane{}).first;
        }
        // Only a lane's first frame queues a turn. A second entry would outlive the lane and leave
        // try_pop looking up a lane that is gone.
        if (found->second.frames.empty()) {
            turns_.emplace_back(lane);
        }
        found->second.frames.push_back(std::move(queued));
        found->second.bytes += cost;
        bytes_ += cost;
    }
    changed.notify_all();
    return true;
}

std::optional<Outbox::Queued> Outbox::try_pop() {
    std::optional<Queued> next;
    bool made_room = false;
    {
        const std::lock_guard lock(mutex_);
        if (turns_.empty()) {
            return std::nullopt;
        }
        const auto found = lanes_.find(turns_.front());
        Lane& lane = found->second;
        next = std::move(lane.frames.front());
        lane.frames.pop_front();
        // The same sum as in push, or the counts would drift: 100 bytes in a lane with an 8-letter
        // name cost 100 + 96 + 8 = 204. Taken before the erase, which frees the name.
        const std::size_t cost = next->message.size() + frame_overhead + found->first.size();
        lane.bytes -= cost;
        // Only the pop that crosses from full to under the budget wakes those waiting for room.
        const bool was_full = bytes_ >= budgets_.total;
        bytes_ -= cost;
        made_room = was_full && bytes_ < budgets_.total;
        if (lane.frames.empty()) {
            lanes_.erase(found);
            turns_.pop_front();
        } else {
            turns_.push_back(std::move(turns_.front()));
            turns_.pop_front();
        }
    }
    if (made_room) {
        room.notify_all();
    }
    return next;
}

bool Outbox::full() const {
    const std::lock_guard lock(mutex_);
    return bytes_ >= budgets_.total;
}

bool Outbox::backed_up(std::string_view lane) const {
    const std::lock_guard lock(mutex_);
    const auto found = lanes_.find(lane);
    return found != lanes_.end() && found->second.bytes >= budgets_.lane;
}

bool Outbox::empty() const {
    const std::lock_guard lock(mutex_);
    return turns_.empty();
}

void Outbox::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        // What was still queued has nowhere to go; its memory goes now, not with the last worker's sender.
        lanes_.clear();
        turns_.clear();
        bytes_ = 0;
    }
    changed.notify_all();
    room.notify_all();
}

bool Outbox::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace varnel_desktop::relay::tunnel
