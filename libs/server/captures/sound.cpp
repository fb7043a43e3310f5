/*
 * Joins bytes into samples, keeps running sums for the unfinished block and judges the block when
 * it fills. A positive verdict stays, and later feeds return at once.
 */
#include "server/captures/sound.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_server::captures {

// The deviation is taken around the block's own mean, so a constant offset adds nothing: samples
// alternating between 1000 and 1208 have mean 1104 and deviation 104, just loud. The count must
// not be zero.
bool SoundDetector::loud(std::int64_t sum, std::int64_t sum_squares, std::uint32_t count) {
    const double n = count;
    const double mean = static_cast<double>(sum) / n;
    // Rounding can push the difference below zero, and the root would then be NaN.
    const double variance = std::max(static_cast<double>(sum_squares) / n - mean * mean, 0.0);
    return std::sqrt(variance) >= loud_deviation;
}

void SoundDetector::add(std::int16_t sample) {
    sum_ += sample;
    sum_squares_ += static_cast<std::int64_t>(sample) * sample;
    if (++block_ < block_samples) {
        return;
    }
    heard_ = loud(sum_, sum_squares_, block_);
    sum_ = 0;
    sum_squares_ = 0;
    block_ = 0;
}

void SoundDetector::feed(std::span<const std::uint8_t> bytes) {
    if (heard_) {
        return;
    }
    std::size_t at = 0;
    // The held byte is the low half: 0x34 held, then 0x12, gives 0x1234.
    if (odd_ && !bytes.empty()) {
        const auto low = *odd_;
        odd_.reset();
        add(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (bytes[0] << 8))));
        at = 1;
    }
    // A block that was loud ends the detection; the rest of the audio is not looked at.
    for (; at + 1 < bytes.size() && !heard_; at += 2) {
        add(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8))));
    }
    if (!heard_ && at < bytes.size()) {
        odd_ = bytes[at];
    }
}

bool SoundDetector::heard_with_rest() const {
    return heard_ || (block_ > 0 && loud(sum_, sum_squares_, block_));
}

} // namespace varnel_server::captures
