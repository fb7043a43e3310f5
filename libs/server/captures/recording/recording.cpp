/*
 * Measures loudness without storing samples: feed joins bytes into samples, carrying an odd byte
 * over to the next call, and add keeps two running sums that it judges and resets at each full
 * block.
 */
#include "server/captures/recording/recording.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_server::captures::recording {

void SoundDetector::feed(std::span<const std::uint8_t> audio) {
    std::size_t i = 0;
    if (odd_ && !audio.empty()) {
        // Low byte first: a kept 0x34 followed by 0x12 gives 0x1234, or 4660.
        add(static_cast<std::int16_t>(static_cast<std::uint16_t>(*odd_ | (audio[0] << 8))));
        odd_.reset();
        i = 1;
    }
    for (; i + 1 < audio.size() && !heard_; i += 2) {
        add(static_cast<std::int16_t>(static_cast<std::uint16_t>(audio[i] | (audio[i + 1] << 8))));
    }
    if (i < audio.size() && !heard_) {
        odd_ = audio[i];
    }
}

namespace {

double deviation(std::int64_t sum, std::int64_t sum_squares, std::uint32_t count) {
    const double n = count;
    const double mean = static_cast<double>(sum) / n;
    // Rounding can push the variance of a steady signal just below zero, whose root would be NaN.
    return std::sqrt(std::max(static_cast<double>(sum_squares) / n - mean * mean, 0.0));
}

} // namespace

void SoundDetector::add(std::int16_t sample) {
    if (heard_) {
        return;
    }
    sum_ += sample;
    sum_squares_ += static_cast<std::int64_t>(sample) * sample;
    if (++block_ < block_samples) {
        return;
    }
    heard_ = deviation(sum_, sum_squares_, block_) >= threshold;
    sum_ = 0;
    sum_squares_ = 0;
    block_ = 0;
}

bool SoundDetector::heard_with_rest() const {
    // The check for a started block keeps deviation from dividing by zero.
    return heard_ || (block_ > 0 && deviation(sum_, sum_squares_, block_) >= threshold);
}

} // namespace varnel_server::captures::recording
