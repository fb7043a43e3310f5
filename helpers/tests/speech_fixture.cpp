#include "speech_fixture.hpp"

#include "common/encoding.hpp"
#include "tests/support/server_process.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace helpers_test {

std::string speech(const std::filesystem::path& dir, const std::string& sentence) {
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.raw";
    // The voice the recognizer hears best.
    const std::string synthesize = "espeak-ng -v en-us+f2 -w '" + wav.string() + "' '" + sentence + "'";
    // No dither, so every run of the test hears the same samples.
    const std::string convert = "sox '" + wav.string() +
                                "' -D -t raw -r 16000 -c 1 -b 16 -e signed-integer -L '" + raw.string() +
                                "' pad 0.5 0.5";
    EXPECT_EQ(std::system(synthesize.c_str()), 0) << synthesize;
    EXPECT_EQ(std::system(convert.c_str()), 0) << convert;
    return varnel_test::read_file(raw);
}

std::string base64_of(std::string_view bytes) {
    return varnel::encoding::base64(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace helpers_test
