#pragma once
// Whether a recording holds any sound: its 16-bit little-endian samples are taken in blocks of 800 (50 ms at
// 16 kHz), and the first block whose standard deviation reaches 104 counts as sound. Bytes may arrive split
// anywhere, even inside a sample.

#include <cstdint>
#include <optional>
#include <span>

namespace varnel_server::captures {

class SoundDetector {
public:
    static constexpr std::uint32_t block_samples = 800;
    static constexpr double loud_deviation = 104.0;

    // Feeds more audio; nothing more is looked at once sound was found.
    void feed(std::span<const std::uint8_t> bytes);
    bool heard() const { return heard_; }
    // Sound found, or the samples of the unfinished block already loud enough.
    bool heard_with_rest() const;

private:
    void add(std::int16_t sample);
    static bool loud(std::int64_t sum, std::int64_t sum_squares, std::uint32_t count);

    std::int64_t sum_ = 0;
    std::int64_t sum_squares_ = 0;
    std::uint32_t block_ = 0;
    std::optional<std::uint8_t> odd_;
    bool heard_ = false;
};

} // namespace varnel_server::captures
