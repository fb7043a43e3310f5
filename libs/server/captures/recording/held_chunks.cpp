/*
 * Keeps early chunks by number together with a running total of their bytes, which hold and erase
 * must change in step with the map.
 */
#include "server/captures/recording/held_chunks.hpp"

#include <utility>

namespace varnel_server::captures::recording {

bool HeldChunks::hold(std::int64_t seq, std::string bytes) {
    // Taken before the move, which may leave the string empty.
    const std::size_t size = bytes.size();
    const bool added = chunks_.try_emplace(seq, std::move(bytes)).second;
    if (added) {
        bytes_ += size;
    }
    return added;
}

const std::string* HeldChunks::find(std::int64_t seq) const {
    const auto found = chunks_.find(seq);
    return found == chunks_.end() ? nullptr : &found->second;
}

void HeldChunks::erase(std::int64_t seq) {
    if (const auto found = chunks_.find(seq); found != chunks_.end()) {
        bytes_ -= found->second.size();
        chunks_.erase(found);
    }
}

} // namespace varnel_server::captures::recording
