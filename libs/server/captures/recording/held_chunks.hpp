#pragma once
// The chunks of a recording that came ahead of the next one expected, held until the gap before them is
// filled, and the bounds on what the server holds of them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace varnel_server::captures::recording {

// How far ahead of the next expected chunk a chunk is still held; one further ahead is ignored.
inline constexpr std::int64_t held_window = 64;
// The bytes of held chunks one recording may have: twice a full window of half-second chunks, so a device
// that sends in any order within the window is never refused.
inline constexpr std::size_t held_bytes_per_recording = std::size_t{2} << 20;
// The bytes of held chunks of every recording together.
inline constexpr std::size_t held_bytes_overall = std::size_t{64} << 20;

class HeldChunks {
public:
    // Keeps the first bytes sent under a number: false when that number was held already.
    bool hold(std::int64_t seq, std::string bytes);
    bool holds(std::int64_t seq) const { return chunks_.contains(seq); }
    // The chunk held under the number, if one is.
    const std::string* find(std::int64_t seq) const;
    void erase(std::int64_t seq);

    std::size_t size() const { return chunks_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    std::map<std::int64_t, std::string> chunks_;
    std::size_t bytes_ = 0;
};

} // namespace varnel_server::captures::recording
