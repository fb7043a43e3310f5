/*
 * Runs the PocketSphinx recognizer with its real model on synthesized speech, and checks how
 * decoder settings are read and refused. The speech tests view PCM bytes as samples, feed them in
 * pieces after a `reset` and compare what `partial` and `finish` give. Load failures are checked
 * by their exact texts.
 */
#include "helpers/stt/pocketsphinx.hpp"
#include "speech_fixture.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>

using varnel_stt::DecoderOptions;
using varnel_stt::PocketSphinx;

namespace {

// A view, not a copy: the string must outlive the span. An odd last byte is left out, and the
// samples are read in the machine's own byte order.
std::span<const std::int16_t> samples(const std::string& pcm) {
    return {reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2};
}

// Quiet room noise, which the voice detector takes for silence (digital silence never reaches the decoder).
std::string room_noise(double seconds) {
    // Two bytes a sample at 16 kHz: 0.8 seconds is 12,800 samples, or 25,600 bytes.
    std::string pcm(static_cast<std::size_t>(seconds * 16000) * 2, '\0');
    // A fixed start value gives the same noise in every run.
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        state = state * 1664525u + 1013904223u;
        // The top byte of the state, 0 to 255, is brought into -32 to 31: 200 % 64 is 8, which
        // gives -24.
        const auto sample = static_cast<std::int16_t>(static_cast<int>(state >> 24) % 64 - 32);
        // Low byte first, as in the synthesized speech: -24 is stored as e8 ff.
        pcm[i] = static_cast<char>(sample & 0xff);
        pcm[i + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    return pcm;
}

} // namespace

TEST(PocketSphinxRecognizer, WordsBeforeAPauseAndTheLastOneBeforeTheEndAreHeard) {
    varnel_test::TempDir dir;
    const std::string pcm = helpers_test::speech(dir.path(), "send a message to my mother") +
                            room_noise(0.8) + helpers_test::speech(dir.path(), "about dinner tomorrow") +
                            room_noise(1.5);
    auto recognizer = PocketSphinx::load(VARNEL_STT_DEFAULT_MODEL, 560);
    ASSERT_TRUE(recognizer) << recognizer.error();
    auto& r = **recognizer;
    const auto all = samples(pcm);
    // Each call is a new utterance on the same recognizer, so what the decoder learned in the
    // first pass is still there in the second, whose words are checked.
    const auto transcribe = [&] {
        r.reset();
        // 8000 samples are half a second; the last piece may be shorter.
        for (std::size_t at = 0; at < all.size(); at += 8000) { // as a device's chunks come
            EXPECT_TRUE(r.process(all.subspan(at, std::min<std::size_t>(8000, all.size() - at))));
        }
        return r.finish();
    };
    // A helper in service has heard speech before: the decoder's estimate of the channel has settled.
    ASSERT_TRUE(transcribe());
    const auto finished = transcribe();
    ASSERT_TRUE(finished) << finished.error();
    // The recognizer is not perfect: only words it hears reliably in this voice are checked.
    for (const std::string word : {"message", "mother", "tomorrow"}) {
        EXPECT_NE(finished->find(word), std::string::npos) << word << " not in: " << *finished;
    }
}

TEST(PocketSphinxRecognizer, HearsNothingUntilAWholeChunkIsFedAndFinishFlushesTheRest) {
    varnel_test::TempDir dir;
    const std::string pcm =
        helpers_test::speech(dir.path(), "send a message to my mother about dinner tomorrow");
    auto recognizer = PocketSphinx::load(VARNEL_STT_DEFAULT_MODEL, 2240);
    ASSERT_TRUE(recognizer) << recognizer.error();
    auto& r = **recognizer;
    const auto all = samples(pcm);
    // 16 samples a millisecond make 35,840.
    const std::size_t chunk = 2240 * 16; // samples in 2240 ms
    // Leaves over a second of speech after the first chunk, so that `finish` has something to
    // flush and the subspans below stay in range.
    ASSERT_GT(all.size(), chunk + 16000);

    r.reset();
    // Feeds 35,839 samples; the single one that follows completes the chunk.
    ASSERT_TRUE(r.process(all.first(chunk - 1)));
    EXPECT_EQ(r.partial(), ""); // one sample short of a chunk: the running transcript has not moved on
    ASSERT_TRUE(r.process(all.subspan(chunk - 1, 1)));
    const std::string heard = r.partial();
    EXPECT_NE(heard, "");
    // The rest is less than a chunk: only the finished transcript has all of it.
    ASSERT_TRUE(r.process(all.subspan(chunk, std::min(chunk - 1, all.size() - chunk))));
    // The feed above is capped at 35,839 samples, so no second chunk completes before the flush.
    // Speech longer than 71,679 samples would lose its tail here and perhaps the word looked for.
    const auto finished = r.finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_NE(finished->find("tomorrow"), std::string::npos) << *finished;

    // A reset forgets the utterance.
    r.reset();
    EXPECT_EQ(r.partial(), "");
    // Finishing with nothing fed is a success with an empty text, not an error.
    const auto nothing = r.finish();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, "");
}

TEST(PocketSphinxRecognizer, LoadFailuresSayWhatIsMissing) {
    varnel_test::TempDir dir;
    // The directory exists but is empty, so the error names the first thing looked for inside it.
    const auto missing = PocketSphinx::load(dir.path(), 560);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir.path() / "en-us").string() + " does not exist");
}

TEST(DecoderOptions, SettingsGoOverTheBaseByName) {
    const DecoderOptions base = {{"-fwdflat", "no"}, {"-bestpath", "no"}};
    // Blank text leaves the base as it is. A setting the base has gets the new value in its old
    // place, a new one goes at the end, and of two values for one name the later wins: "-lw 7 -lw
    // 8" leaves a single -lw of 8.
    const std::pair<std::string_view, DecoderOptions> cases[] = {
        {"", base},
        {"  ", base},
        {"-bestpath yes", {{"-fwdflat", "no"}, {"-bestpath", "yes"}}},
        {" -lw  7.5 -fwdflat yes ", {{"-fwdflat", "yes"}, {"-bestpath", "no"}, {"-lw", "7.5"}}},
        {"-lw 7 -lw 8", {{"-fwdflat", "no"}, {"-bestpath", "no"}, {"-lw", "8"}}},
    };
    for (const auto& [text, expected] : cases) {
        const auto options = varnel_stt::decoder_options_over(base, text);
        ASSERT_TRUE(options) << text << ": " << options.error();
        EXPECT_EQ(*options, expected) << text;
    }
    EXPECT_EQ(varnel_stt::options_text(base), "-fwdflat no -bestpath no");
    // One bad setting fails the whole text, even after a good one such as "-lw 7". A name must
    // begin with a dash.
    EXPECT_EQ(varnel_stt::decoder_options_over(base, "-lw 7 -fwdflat").error(), "\"-fwdflat\" has no value");
    EXPECT_EQ(varnel_stt::decoder_options_over(base, "lw 7").error(), "\"lw\" is not a setting's name");
}

TEST(PocketSphinxRecognizer, SettingsTheDecoderDoesNotKnowAreRefused) {
    // The name is well formed, with its dash and a value, so the refusal has to come from the
    // decoder itself at load.
    const auto refused = PocketSphinx::load(VARNEL_STT_DEFAULT_MODEL, 560, {{"-no_such_setting", "1"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the decoder refused its settings");
}
