#pragma once
// The audio the recognizer is fed: 16-bit mono samples at 16 kHz, and how much of it goes in at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace varnel_stt {

inline constexpr int sample_rate = 16000;

using Samples = std::vector<std::int16_t>;

// The streaming chunk length in milliseconds for a `VARNEL_CHUNK_MS` setting: 2240 or 1120 when it says
// exactly that number, 560 for anything else (unset, another number, not a number).
int chunk_ms_for(std::optional<std::string_view> setting);

// The samples of signed 16-bit little-endian audio; a trailing odd byte is ignored. Nothing for fewer than
// two bytes.
std::optional<Samples> samples_from_pcm16(std::span<const std::uint8_t> bytes);

// Zeros for the given number of seconds.
Samples silence(int seconds);

} // namespace varnel_stt
