#include "speech_fixture.hpp"

#include "common/encoding.hpp"
#include "tests/support/server_process.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace helpers_test {
namespace {

// The speech is made by outside programs the machine must have; a missing one is named as such.
void run(std::string_view tool, const std::string& command) {
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        ADD_FAILURE() << tool << " is not installed (scripts/setup installs it): " << command;
        return;
    }
    EXPECT_EQ(status, 0) << command;
}

// One run of espeak-ng: its samples, as the server sends them.
std::string synthesize(const std::filesystem::path& dir, const std::string& sentence) {
    const auto wav = dir / "speech.wav";
    const auto raw = dir / "speech.raw";
    // The voice the recognizer hears best.
    const std::string make_wav = "espeak-ng -v en-us+f2 -w '" + wav.string() + "' '" + sentence + "'";
    // No dither, so every run of the test hears the same samples.
    const std::string convert = "sox '" + wav.string() +
                                "' -D -t raw -r 16000 -c 1 -b 16 -e signed-integer -L '" + raw.string() +
                                "' pad 0.5 0.5";
    run("espeak-ng", make_wav);
    run("sox", convert);
    return varnel_test::read_file(raw);
}

} // namespace

std::string speech(const std::filesystem::path& dir, const std::string& sentence) {
    // Now and then one run of espeak-ng gives a slightly different waveform for the same sentence (this
    // voice's breath noise comes out otherwise), and the recognizer may then hear other words. The waveform
    // two runs in a row agree on is the one nearly every run gives, so every run of a test hears it.
    std::string last = synthesize(dir, sentence);
    for (int tries = 0; tries < 4; ++tries) {
        std::string again = synthesize(dir, sentence);
        if (again == last) {
            break;
        }
        last = std::move(again);
    }
    return last;
}

std::string base64_of(std::string_view bytes) {
    return varnel::encoding::base64(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace helpers_test
