#pragma once
// Stored capture audio (16 kHz mono signed 16-bit little-endian PCM) as a WAV file for playback.

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel_server::http::routes {

inline constexpr std::size_t wav_header_bytes = 44;

// The 44-byte header of a WAV file holding `pcm_bytes` of PCM, which follow it exactly as stored. Sizes that
// do not fit the header's 32 bits are written as the largest size a reader still accepts.
std::string wav_header(std::uint64_t pcm_bytes);

} // namespace varnel_server::http::routes
