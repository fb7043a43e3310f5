#include "helpers/stt/pocketsphinx.hpp"
#include "speech_fixture.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>

using varnel_stt::DecoderOptions;
using varnel_stt::PocketSphinx;

namespace {

std::span<const std::int16_t> samples(const std::string& pcm) {
    return {reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2};
}

} // namespace

TEST(PocketSphinxRecognizer, HearsNothingUntilAWholeChunkIsFedAndFinishFlushesTheRest) {
    varnel_test::TempDir dir;
    const std::string pcm =
        helpers_test::speech(dir.path(), "send a message to my mother about dinner tomorrow");
    auto recognizer = PocketSphinx::load(VARNEL_STT_DEFAULT_MODEL, 2240);
    ASSERT_TRUE(recognizer) << recognizer.error();
    auto& r = **recognizer;
    const auto all = samples(pcm);
    const std::size_t chunk = 2240 * 16; // samples in 2240 ms
    ASSERT_GT(all.size(), chunk + 16000);

    r.reset();
    ASSERT_TRUE(r.process(all.first(chunk - 1)));
    EXPECT_EQ(r.partial(), ""); // one sample short of a chunk: the running transcript has not moved on
    ASSERT_TRUE(r.process(all.subspan(chunk - 1, 1)));
    const std::string heard = r.partial();
    EXPECT_NE(heard, "");
    // The rest is less than a chunk: only the finished transcript has all of it.
    ASSERT_TRUE(r.process(all.subspan(chunk, std::min(chunk - 1, all.size() - chunk))));
    const auto finished = r.finish();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_NE(finished->find("tomorrow"), std::string::npos) << *finished;

    // A reset forgets the utterance.
    r.reset();
    EXPECT_EQ(r.partial(), "");
    const auto nothing = r.finish();
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, "");
}

TEST(PocketSphinxRecognizer, LoadFailuresSayWhatIsMissing) {
    varnel_test::TempDir dir;
    const auto missing = PocketSphinx::load(dir.path(), 560);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (dir.path() / "en-us").string() + " does not exist");
}

TEST(DecoderOptions, SettingsGoOverTheBaseByName) {
    const DecoderOptions base = {{"-fwdflat", "no"}, {"-bestpath", "no"}};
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
    EXPECT_EQ(varnel_stt::decoder_options_over(base, "-lw 7 -fwdflat").error(), "\"-fwdflat\" has no value");
    EXPECT_EQ(varnel_stt::decoder_options_over(base, "lw 7").error(), "\"lw\" is not a setting's name");
}

TEST(PocketSphinxRecognizer, SettingsTheDecoderDoesNotKnowAreRefused) {
    const auto refused = PocketSphinx::load(VARNEL_STT_DEFAULT_MODEL, 560, {{"-no_such_setting", "1"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the decoder refused its settings");
}
