#include "server/http/routes/wav.hpp"

#include <cstdint>

namespace varnel_server::http::routes {
namespace {

constexpr std::uint32_t sample_rate = 16000;
constexpr std::uint16_t channels = 1;
constexpr std::uint16_t bits_per_sample = 16;
// The largest data size whose RIFF size (data + 36) and whole file still fit in 32 bits.
constexpr std::uint32_t largest_data = 4294967251u;

void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

} // namespace

std::string wav_header(std::uint64_t pcm_bytes) {
    // Capped already just below 2^32, so that the RIFF size never wraps round.
    const std::uint32_t data_size =
        pcm_bytes <= largest_data ? static_cast<std::uint32_t>(pcm_bytes) : largest_data;
    std::string out;
    out.reserve(wav_header_bytes);
    out += "RIFF";
    put32(out, data_size + 36);
    out += "WAVE";
    out += "fmt ";
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, channels);
    put32(out, sample_rate);
    put32(out, sample_rate * channels * bits_per_sample / 8);
    put16(out, channels * bits_per_sample / 8);
    put16(out, bits_per_sample);
    out += "data";
    put32(out, data_size);
    return out;
}

} // namespace varnel_server::http::routes
