// Stored PCM served as a WAV file.
#include "server/http/routes/wav.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

// Joins four little-endian bytes from the highest address down, so 24 7d 00 00 gives 0x7d24, or
// 32036. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
// others.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::uint16_t u16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

} // namespace

TEST(Wav, HeaderDescribesSixteenKilohertzMonoPcmFollowedByTheBytes) {
    std::string pcm(32000, '\0');
    // Multiplying by 7 runs through all 256 byte values, zeros included, so a cut or shifted body
    // shows.
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<char>(i * 7);
    }
    const std::string file = varnel_server::http::routes::wav_header(pcm.size()) + pcm;
    ASSERT_EQ(file.size(), 32044u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 32044 - 8 = 32036.
    EXPECT_EQ(u32(file, 4), 32036u);
    EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(file, 16), 16u);
    EXPECT_EQ(u16(file, 20), 1);
    EXPECT_EQ(u16(file, 22), 1);
    EXPECT_EQ(u32(file, 24), 16000u);
    // Bytes per second: 16000 samples of one 2-byte channel.
    EXPECT_EQ(u32(file, 28), 32000u);
    EXPECT_EQ(u16(file, 32), 2);
    EXPECT_EQ(u16(file, 34), 16);
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_EQ(u32(file, 40), 32000u);
    EXPECT_EQ(file.substr(44), pcm);

    const std::string empty = varnel_server::http::routes::wav_header(0);
    EXPECT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32(empty, 4), 36u);
    EXPECT_EQ(u32(empty, 40), 0u);
}
