/*
 * Turns a setting into a chunk length, and raw bytes or a number of seconds into samples.
 */
#include "helpers/stt/audio.hpp"

#include <charconv>

namespace varnel_stt {

int chunk_ms_for(std::optional<std::string_view> setting) {
    const std::string_view text = setting.value_or("560");
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "1120ms" stops early and an empty setting fails to parse,
    // so both give 560.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return 560;
    }
    if (value == 2240 || value == 1120) {
        return static_cast<int>(value);
    }
    return 560;
}

std::optional<Samples> samples_from_pcm16(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<std::uint16_t>(bytes[2 * i]);
        const auto hi = static_cast<std::uint16_t>(bytes[2 * i + 1]);
        // Bytes 34 12 (hex) become 0x1234, or 4660, and FF FF becomes -1.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo));
    }
    return samples;
}

Samples silence(int seconds) {
    return Samples(static_cast<std::size_t>(seconds) * sample_rate, 0);
}

} // namespace varnel_stt
