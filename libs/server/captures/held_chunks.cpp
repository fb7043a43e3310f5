/*
 * Keeps audio chunks by sequence number, with a running byte total that holding and erasing adjust
 * along with the map.
 */
#include "server/captures/held_chunks.hpp"

namespace varnel_server::captures::recording {

bool HeldChunks::hold(std::int64_t seq, std::string_view bytes) {
    // A repeated number keeps the bytes held first, and they are not counted twice.
    const bool added = chunks_.try_emplace(seq, bytes).second;
    if (added) {
        bytes_ += bytes.size();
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
