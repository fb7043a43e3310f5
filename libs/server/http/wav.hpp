#pragma once
// Stored capture audio (16 kHz mono signed 16-bit little-endian PCM) as a WAV file for playback.

#include <string>
#include <string_view>

namespace varnel_server::http {

// The 44-byte header followed by the PCM exactly as given. Sizes that do not fit the header's 32 bits are
// written as the largest size a reader still accepts.
std::string wav(std::string_view pcm);

} // namespace varnel_server::http
