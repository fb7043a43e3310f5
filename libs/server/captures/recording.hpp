#pragma once
// What the pipeline keeps of a recording while its audio arrives.

#include <cstdint>
#include <optional>
#include <span>

namespace varnel_server::captures::recording {

// Tells whether a recording holds any sound: the audio (16-bit little-endian samples, in pieces of any size)
// is taken in blocks of 800 samples (50 ms), and the first block whose standard deviation reaches 104 means
// sound was heard; from then on nothing more is looked at.
class SoundDetector {
public:
    static constexpr std::uint32_t block_samples = 800;
    static constexpr double threshold = 104.0;

    void feed(std::span<const std::uint8_t> audio);
    bool heard() const { return heard_; }

private:
    void add(std::int16_t sample);

    std::int64_t sum_ = 0;
    std::int64_t sum_squares_ = 0;
    std::uint32_t block_ = 0;
    std::optional<std::uint8_t> odd_; // the first byte of a sample whose second byte has not arrived
    bool heard_ = false;
};

} // namespace varnel_server::captures::recording
