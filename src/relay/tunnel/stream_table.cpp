/*
 * Keeps the id-to-stream map behind one mutex, taken in each method, so that callers on different
 * threads can share it.
 */
#include "relay/tunnel/stream_table.hpp"

namespace varnel_desktop::relay::tunnel {

void StreamTable::add(std::uint64_t rid, std::shared_ptr<TunneledStream> stream) {
    const std::lock_guard lock(lock_);
    // An id already in the table gets the new stream; the old one is dropped without being
    // cancelled.
    streams_[rid] = std::move(stream);
}

void StreamTable::remove(std::uint64_t rid) {
    const std::lock_guard lock(lock_);
    streams_.erase(rid);
}

std::shared_ptr<TunneledStream> StreamTable::find(std::uint64_t rid) const {
    const std::lock_guard lock(lock_);
    const auto found = streams_.find(rid);
    return found == streams_.end() ? nullptr : found->second;
}

void StreamTable::cancel_all() {
    const std::lock_guard lock(lock_);
    for (const auto& [rid, stream] : streams_) {
        // Runs with `lock_` held, so a cancel must not call back into this table: the mutex isn't
        // recursive.
        stream->cancel();
    }
}

} // namespace varnel_desktop::relay::tunnel
