#include "common/text.hpp"
#include "server/text/cleanup.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_text_helper.hpp"
#include "tests/support/log_capture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
namespace cleanup = varnel_server::text::cleanup;
using varnel_test::FakeTextHelper;

namespace {

// A helper that works is given time to start on a loaded machine; only the time-out case is kept short.
constexpr std::chrono::milliseconds patient = std::chrono::seconds(20);
constexpr std::chrono::milliseconds brief = std::chrono::milliseconds(500);

std::optional<std::string> clean(const std::filesystem::path& helper, std::string transcript,
                                 std::chrono::milliseconds limit = patient) {
    cleanup::Cleanup service(helper, limit);
    asio::io_context io;
    // The service may go before its answer is awaited: the work owns what it needs.
    auto pending = service.clean(std::move(transcript));
    auto result = asio::co_spawn(io, std::move(pending), asio::use_future);
    io.run();
    const auto cleaned = result.get();
    EXPECT_TRUE(cleaned) << cleaned.error();
    return cleaned.value_or(std::nullopt);
}

std::string repeat_words(std::string_view word, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i ? " " : "") + std::string(word) + std::to_string(i);
    }
    return out;
}

} // namespace

TEST(AcceptCleaned, LetsThroughOnlyDeletedDisfluencies) {
    struct Case {
        std::string transcript, cleaned;
        bool accepted;
    };
    const Case cases[] = {
        // What the helper is told to do.
        {"Um, I I think it's fine.", "I think it's fine.", true},
        {"We should, uh, we could try the, uh, the blue one.", "We could try the blue one.", true},
        {"So, uh, I mean, maybe not.", "So, I mean, maybe not.", true},
        {"I can, um, I can't do it", "I can't do it", true},
        {"go to the the the shop now", "go to the shop now", true},          // a stutter of three
        {"send it to him to him tomorrow", "send it to him tomorrow", true}, // a doubled phrase
        {"hmm hmm erm okay", "okay", true},                                  // fillers only
        // Nothing removed, or only punctuation and case changed.
        {"I think it's fine.", "I think it's fine.", false},
        {"I think it's fine.", "i think, it's fine", false},
        // A meaning removed or changed.
        {"I do not want that", "I do want that", false},
        {"I don't, uh, I do like it", "I do like it", false},
        {"I never, um, I always go", "I always go", false},
        {"we like, uh, we love it", "we love it", false}, // an abandoned protected word
        {"I think it's fine", "It is fine", false},
        {"I think it's fine", "I think it's fine now", false},
        {"I think it's fine", "fine it's", false}, // words out of order
        // A false start needs a hesitation.
        {"we should we could try", "we could try", false},
        // The kept copy of a stutter must stand right beside it.
        {"the cat saw the dog", "cat saw the dog", false},
        // Empty answers.
        {"um hello", "", false},
        {"um hello", " \n ", false},
        // Curly and straight apostrophes are one letter.
        {"Um, it\u2019s fine", "it's fine", true},
        {"Um, it's fine", "it\u2019s fine", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanup::accept_cleaned(c.transcript, c.cleaned), c.accepted)
            << "\"" << c.transcript << "\" -> \"" << c.cleaned << "\"";
    }
}

TEST(AcceptCleaned, BoundsHowManyWordsMayGo) {
    // Ten words, five of them stutters: more than the larger of 10 / 4 and 4.
    EXPECT_FALSE(cleanup::accept_cleaned("a a b b c c d d e e", "a b c d e"));
    EXPECT_TRUE(cleanup::accept_cleaned("a a b b c c d d e", "a b c d e"));
    // Forty words may lose ten.
    const std::string thirty = repeat_words("w", 30);
    std::string forty_with_ten_stutters;
    std::string forty_with_eleven_stutters;
    for (int i = 0; i < 30; ++i) {
        const std::string word = "w" + std::to_string(i);
        forty_with_ten_stutters += (i ? " " : "") + word + (i < 10 ? " " + word : "");
        forty_with_eleven_stutters += (i ? " " : "") + word + (i < 11 ? " " + word : "");
    }
    EXPECT_TRUE(cleanup::accept_cleaned(forty_with_ten_stutters, thirty));
    EXPECT_FALSE(cleanup::accept_cleaned(forty_with_eleven_stutters + " x", thirty + " x"));
    // Fillers do not count against the bound.
    EXPECT_TRUE(cleanup::accept_cleaned("um uh erm hmm umm uhh uhm yes", "yes"));
}

TEST(CleanupWords, NormaliseEdgesCaseAndApostrophes) {
    EXPECT_EQ(cleanup::words("(hello) hello. \u201cDogs'\u201d \u2014 It\u2019s [OK]\u2026 \u00c9T\u00c9"),
              (std::vector<std::string>{"hello", "hello", "dogs", "it's", "ok", "\u00e9t\u00e9"}));
    EXPECT_EQ(cleanup::words("  \t "), std::vector<std::string>{});
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".5", ".5"}, {"...5", ".5"},   {"5.", "5"},    {"3.14.", "3.14"}, {"end.", "end"},
        {"..", ""},   {"(\u2013)", ""}, {"a.b", "a.b"}, {"'tis", "tis"},   {"\"quote\"", "quote"},
        {"-5", "-5"}, {"why?!", "why"}, {"[x]", "x"},   {"", ""},
    };
    for (const auto& [word, stripped] : cases) {
        EXPECT_EQ(cleanup::strip_edge_punctuation(word), stripped) << word;
    }
}

TEST(Cleanup, KeepsOnlyAnAcceptedAnswer) {
    varnel_test::LogCapture log;
    const std::string transcript = "Um, I I think it's fine.";
    const FakeTextHelper tidy("printf '\\n  I think it\\047s fine.\\n\\n'");
    EXPECT_EQ(clean(tidy.path(), transcript), "I think it's fine.");
    EXPECT_EQ(tidy.input(), transcript); // the transcript itself, nothing around it

    const FakeTextHelper rewords("printf 'It is fine.\\n'");
    EXPECT_EQ(clean(rewords.path(), transcript), std::nullopt);
    const FakeTextHelper unchanged("cat \"$input\"");
    EXPECT_EQ(clean(unchanged.path(), "I think it's fine."), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Cleanup, EveryHelperProblemLeavesTheTranscriptAlone) {
    struct Outcome {
        std::string name, script;
        std::string logged; // empty: nothing is logged
        std::chrono::milliseconds limit = patient;
    };
    const Outcome outcomes[] = {
        {"no model", "echo '[varnel-clean] model unavailable: none' >&2; exit 2", ""},
        {"failure", "exit 1", " failed (exit status: 1)"},
        {"too long an answer", "head -c 1048577 /dev/zero | tr '\\0' a", " answered more than 1048576 bytes"},
        {"time-out", "exec sleep 30", " timed out after 0s", brief},
        {"empty answer", "printf '\\n'", ""},
    };
    for (const auto& o : outcomes) {
        varnel_test::LogCapture log;
        const FakeTextHelper helper(o.script);
        EXPECT_EQ(clean(helper.path(), "um hello there", o.limit), std::nullopt) << o.name;
        const auto lines = log.lines();
        if (o.logged.empty()) {
            EXPECT_TRUE(lines.empty()) << o.name;
        } else {
            ASSERT_EQ(lines.size(), 1u) << o.name;
            EXPECT_NE(lines[0].find("ERROR [helper] " + helper.path().string() + o.logged), std::string::npos)
                << lines[0];
        }
    }
}

TEST(Cleanup, LongTranscriptsAndMissingHelpersAreNotAsked) {
    varnel_test::LogCapture log;
    varnel_test::TempDir dir;
    EXPECT_EQ(clean("", "um hello"), std::nullopt);
    EXPECT_EQ(clean(dir.path() / "absent", "um hello"), std::nullopt);
    EXPECT_EQ(clean(varnel_test::built::clean_bin, "um hello"),
              std::nullopt); // this system has no model for it

    // The cap counts characters, not bytes: 4000 characters are sent, 4001 are not.
    const std::string words = std::string(3992, 'a') + " \u00e9\u00e9\u00e9\u00e9";
    const std::string at_cap = "um " + words;
    ASSERT_EQ(varnel::text::scalar_count(at_cap), cleanup::max_transcript_chars);
    const FakeTextHelper helper("cut -c 4- \"$input\""); // drops the "um "
    EXPECT_EQ(clean(helper.path(), at_cap + "\u00e9"), std::nullopt);
    EXPECT_FALSE(helper.input()) << "a transcript over the cap reached the helper";
    EXPECT_TRUE(clean(helper.path(), at_cap) == words);
    EXPECT_TRUE(helper.input() == at_cap);
    EXPECT_TRUE(log.lines().empty());
}
