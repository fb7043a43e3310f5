// The detector that tells a recording with sound from a silent one.
#include "server/captures/recording/recording.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using varnel_server::captures::recording::SoundDetector;

namespace {

// Samples as 16-bit little-endian bytes.
std::vector<std::uint8_t> pcm(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t s : samples) {
        // Going through the unsigned type keeps sign bits out of the shift: -200 becomes 0xff38
        // and is stored as 0x38, then 0xff.
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return bytes;
}

// A square wave of the given amplitude around an offset: its standard deviation is the amplitude.
std::vector<std::int16_t> square(std::size_t n, std::int16_t amplitude, std::int16_t offset = 0) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < n; ++i) {
        // Even positions lie above the offset and odd ones below, so the mean is exactly the
        // offset when n is even; an odd n ends on one extra high sample.
        samples.push_back(static_cast<std::int16_t>(offset + (i % 2 == 0 ? amplitude : -amplitude)));
    }
    return samples;
}

} // namespace

// The cases pin down both limits: amplitude 103 is silence and 104 is sound, and 800 samples make
// a block while 799 do not. The constant level of 20000 has no deviation, so loudness alone must
// not count.
TEST(SoundDetector, OneBlockAtTheThresholdIsSound) {
    struct Case {
        std::string what;
        std::vector<std::int16_t> samples;
        bool heard;
    };
    // 1600 samples fill two quiet blocks exactly, so the 800 loud ones added below make up the
    // whole third block.
    auto loud_late = square(1600, 10);
    const auto loud = square(800, 104);
    loud_late.insert(loud_late.end(), loud.begin(), loud.end());
    const std::vector<Case> cases{
        {"silence", std::vector<std::int16_t>(4000, 0), false},
        {"just under the threshold", square(4000, 103), false},
        {"at the threshold", square(800, 104), true},
        {"a loud but constant level is no sound", std::vector<std::int16_t>(4000, 20000), false},
        {"the threshold around an offset", square(800, 104, -3000), true},
        {"an unfinished block is not judged", square(799, 3000), false},
        {"sound in the third block", loud_late, true},
    };
    for (const Case& c : cases) {
        SoundDetector detector;
        detector.feed(pcm(c.samples));
        EXPECT_EQ(detector.heard(), c.heard) << c.what;
    }
}

TEST(SoundDetector, SamplesSplitAcrossPiecesArePairedUp) {
    const auto bytes = pcm(square(800, 200));
    // These sizes are odd, so pieces end in the middle of a sample. The 1600 bytes go in as 799,
    // 799 and 2 when the piece is 799.
    for (std::size_t piece : {1u, 3u, 799u}) {
        SoundDetector detector;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            detector.feed(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        }
        EXPECT_TRUE(detector.heard()) << piece;
    }
    // Bytes paired wrongly (an odd byte dropped) would read -25 856 and 200 here instead of 200 and -200.
    SoundDetector shifted;
    // At amplitude 60 the bytes run 3c 00 c4 ff. Without the first byte they would pair up as
    // -15360 and 15615, and the 801st sample leaves enough bytes for a full block of those, which
    // would be heard.
    const auto quiet = pcm(square(801, 60));
    shifted.feed(std::span(quiet).subspan(0, 1));
    shifted.feed(std::span(quiet).subspan(1));
    EXPECT_FALSE(shifted.heard());
}

TEST(SoundDetector, TheUnfinishedBlockCountsAtTheEndOfARecording) {
    struct Case {
        const char* what;
        std::vector<std::int16_t> samples;
        bool heard_with_rest;
    };
    const std::vector<Case> cases = {
        {"nothing at all", {}, false},
        {"a loud half block", square(400, 200), true},
        {"a quiet half block", square(400, 60), false},
        {"a quiet block, then a loud half",
         [] {
             // The quiet samples close their block exactly, so the 400 loud ones are left as the
             // unfinished rest.
             auto samples = square(800, 60);
             const auto loud = square(400, 200);
             samples.insert(samples.end(), loud.begin(), loud.end());
             return samples;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SoundDetector detector;
        const auto bytes = pcm(c.samples);
        detector.feed(bytes);
        // No case holds a full loud block, so the plain answer stays false even where the rest is
        // loud; only heard_with_rest() takes the rest into account.
        EXPECT_FALSE(detector.heard()) << c.what;
        EXPECT_EQ(detector.heard_with_rest(), c.heard_with_rest) << c.what;
    }
}
