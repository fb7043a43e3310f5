/*
 * Drives a Transcriber with JSON lines and checks the events it emits and the sample buffers it
 * hands on. The fixture joins a recognizer that plays back a script, a list that collects events
 * and a clock that steps on at each reading. A session opens with a start line, takes audio lines
 * under the same id and closes with an end line; the session tests vary that order or damage a
 * line. The last three tests call the inbound decoder, the event writer and the chunk size choice
 * directly.
 */
#include "helpers/stt/events.hpp"
#include "helpers/stt/transcriber.hpp"
#include "speech_fixture.hpp"

#include <deque>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::ordered_json;
using varnel_stt::Samples;
using varnel_stt::Transcriber;

namespace {

// A recognizer whose running transcript follows a script, one entry per processed buffer.
struct ScriptedRecognizer final : varnel_stt::Recognizer {
    std::deque<std::string> script;
    std::string current;
    std::vector<Samples> fed; // since the last reset
    // A copy taken in finish(), because the reset at the end of a session clears `fed` before a
    // test can look.
    std::vector<Samples> fed_at_finish;
    int resets = 0;
    std::optional<std::string> process_error;
    std::expected<std::string, std::string> finished = std::string();

    void reset() override {
        ++resets;
        fed.clear();
        current.clear();
    }
    std::expected<void, std::string> process(std::span<const std::int16_t> samples) override {
        fed.emplace_back(samples.begin(), samples.end());
        // A failing call has recorded its samples but uses up no script entry, so the script goes
        // on from the same place once the error is cleared.
        if (process_error) {
            return std::unexpected(*process_error);
        }
        if (!script.empty()) {
            current = script.front();
            script.pop_front();
        }
        return {};
    }
    std::string partial() override { return current; }
    std::expected<std::string, std::string> finish() override {
        fed_at_finish = fed;
        return finished;
    }
};

std::string start(std::string_view id) {
    return ordered_json{{"t", "start"}, {"id", id}}.dump();
}
std::string end(std::string_view id) {
    return ordered_json{{"t", "end"}, {"id", id}}.dump();
}
// The default is one sample of value 1, "AQA=" in Base64. Its length is given because the zero
// byte would otherwise end the string.
std::string audio(std::string_view id, std::string_view bytes = std::string_view("\x01\x00", 2)) {
    return ordered_json{{"t", "audio"}, {"id", id}, {"pcm", helpers_test::base64_of(bytes)}}.dump();
}

class Session : public ::testing::Test {
protected:
    ScriptedRecognizer recognizer;
    std::vector<ordered_json> events;
    std::chrono::steady_clock::time_point now{};
    // Declared last, so that the recognizer, the events and the clock it works with are built
    // before it and destroyed after it.
    Transcriber transcriber{recognizer, [this](const ordered_json& e) { events.push_back(e); },
                            [this] {
                                const auto t = now;
                                now += std::chrono::microseconds(1250700); // each reading is 1250.7 ms later
                                return t;
                            }};

    void feed(std::initializer_list<std::string> lines) {
        for (const auto& line : lines) {
            transcriber.handle(line);
        }
    }
};

} // namespace

TEST_F(Session, PartialsOnlyWhenTheTextChangesAndFinalIsTrimmed) {
    // The repeated "hello" gives no event, but the last one follows a longer text and counts as a
    // change again.
    recognizer.script = {"", "hello", "hello", " hello world ", "hello"};
    recognizer.finished = "  hello world \n";
    feed({start("s1"), audio("s1"), audio("s1"), audio("s1"), audio("s1"), audio("s1"), end("s1")});
    // Consecutive clock readings lie 1250.7 ms apart, so 1250 shows that the fraction is cut off,
    // not rounded up to 1251.
    const std::vector<ordered_json> expected = {
        {{"t", "partial"}, {"id", "s1"}, {"text", "hello"}},
        {{"t", "partial"}, {"id", "s1"}, {"text", " hello world "}}, // partials are passed on as they are
        {{"t", "partial"}, {"id", "s1"}, {"text", "hello"}},
        {{"t", "final"}, {"id", "s1"}, {"text", "hello world"}, {"ms", 1250}},
    };
    EXPECT_EQ(events, expected);
    // The end resets the recognizer for whatever comes next.
    EXPECT_EQ(recognizer.resets, 2);
}

TEST_F(Session, AudioBecomesSamplesAndTheEndAddsOneSecondOfSilence) {
    // Samples are little-endian: 00 80 is -32768, ff 7f is 32767, 01 00 is 1 and fe ff is -2. The
    // length 9 keeps the leading zero byte from ending the text.
    feed({start("s"), audio("s", std::string_view("\x00\x80\xff\x7f\x01\x00\xfe\xff\x05", 9)), end("s")});
    ASSERT_EQ(recognizer.fed_at_finish.size(), 2u);
    EXPECT_EQ(recognizer.fed_at_finish[0], (Samples{-32768, 32767, 1, -2})); // the odd last byte is dropped
    EXPECT_EQ(recognizer.fed_at_finish[1], Samples(16000, 0));
}

TEST_F(Session, LinesThatCannotBeUsedAreIgnored) {
    // A buffer wrongly let through would take an entry and change the text, and so show up as an
    // event.
    recognizer.script = {"a", "b", "c", "d", "e", "f", "g", "h"};
    feed({
        audio("s"), // before any start
        start("s"),
        audio("other"),                           // another session
        R"({"t":"audio","id":"s"})",              // no pcm
        R"({"t":"audio","pcm":"AQA="})",          // no id
        R"({"t":"audio","id":"s","pcm":"AQA"})",  // not Base64
        R"({"t":"audio","id":"s","pcm":"AQ=="})", // one byte is no sample
        R"({"t":"audio","id":"s","pcm":""})",     // an empty chunk
        "not json",
        R"({"id":"s"})",                          // no kind
        R"({"t":5,"id":"s"})",                    // a kind that is no text
        R"({"t":"audio","id":7,"pcm":"AQA="})",   // an id that is no text
        R"(["t","audio"])",                       // not an object
        R"({"t":"partial","id":"s","text":"x"})", // an event kind, not a request
        end("other"),                             // not the active session
        R"({"t":"end"})",
    });
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(recognizer.fed.empty());
    // None of that disturbed the session.
    feed({audio("s"), R"({"t":"audio","id":"s","pcm":"AQA=","extra":[1,2]})", end("s")});
    // The closing silence takes "c" from the script, yet only two partials and the final appear: a
    // change of text during the end is not sent as a partial.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["text"], "a");
    EXPECT_EQ(events[1]["text"], "b");
    EXPECT_EQ(events[2]["t"], "final");
}

TEST_F(Session, EndWithoutActiveSessionWritesNothing) {
    // The first end has no session to close and the last repeats a closed one, so just the middle
    // end gives a final.
    feed({end("s"), start("s"), end("s"), end("s")});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["t"], "final");
}

TEST_F(Session, NewStartDropsTheOpenSession) {
    recognizer.script = {"old words", "new words"};
    recognizer.finished = "new words";
    // If the late audio or end of "old" reached the recognizer, it would use up the entry meant
    // for "new".
    feed({start("old"), audio("old"), start("new"), audio("old"), end("old"), audio("new"), end("new")});
    const std::vector<ordered_json> expected = {
        {{"t", "partial"}, {"id", "old"}, {"text", "old words"}},
        {{"t", "partial"}, {"id", "new"}, {"text", "new words"}},
        {{"t", "final"}, {"id", "new"}, {"text", "new words"}, {"ms", 1250}},
    };
    EXPECT_EQ(events, expected);
}

TEST_F(Session, StartWithoutIdLeavesNoSessionActive) {
    // The second start has no usable id but still drops "s", so the lines after it find no
    // session.
    feed({start("s"), R"({"t":"start","id":null})", audio("s"), end("s")});
    EXPECT_TRUE(events.empty());
}

TEST_F(Session, ProcessFailureKeepsTheSessionAndFinishFailureClosesIt) {
    recognizer.process_error = "the decoder choked";
    feed({start("s"), audio("s")});
    recognizer.process_error.reset();
    recognizer.script = {"still here"};
    feed({audio("s")});
    recognizer.finished = std::unexpected("no end in sight");
    feed({end("s"), audio("s"), end("s")});
    const std::vector<ordered_json> expected = {
        {{"t", "error"}, {"id", "s"}, {"message", "process failed: the decoder choked"}},
        {{"t", "partial"}, {"id", "s"}, {"text", "still here"}},
        {{"t", "error"}, {"id", "s"}, {"message", "finish failed: no end in sight"}},
    };
    EXPECT_EQ(events, expected);

    // A failure to take the closing silence is a failure to finish.
    events.clear();
    recognizer.finished = "unused";
    feed({start("t")});
    // Set after the start, so the buffer that fails is the silence fed by the end; no final
    // follows the error.
    recognizer.process_error = "full";
    feed({end("t")});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["message"], "finish failed: full");
}

TEST(Inbound, DecodesOptionalFieldsStrictly) {
    const auto full = varnel_stt::decode_inbound(R"({"pcm":"AQA=","id":"a\"b","t":"audio"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->t, "audio");
    EXPECT_EQ(full->id, "a\"b");
    EXPECT_EQ(full->pcm, "AQA=");
    const auto bare = varnel_stt::decode_inbound(R"({"t":"end","id":null})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->id);
    EXPECT_FALSE(bare->pcm);
    // A missing or null kind, a field of the wrong type, a byte that is not UTF-8 and text after
    // the object each refuse the whole line.
    for (const std::string_view bad : {"", "{}", "null", R"({"t":null})", R"({"t":"audio","pcm":4})",
                                       "{\"t\":\"start\",\"id\":\"\xff\"}", R"({"t":"start"} x)"}) {
        EXPECT_FALSE(varnel_stt::decode_inbound(bad)) << bad;
    }
}

TEST(Events, WrittenAsOneCompactLine) {
    // The line break inside the text is escaped, so the one raw line break is the one that ends
    // the line.
    EXPECT_EQ(varnel_stt::event_line(varnel_stt::final_event("a\"b", "two\nlines", 42)),
              "{\"t\":\"final\",\"id\":\"a\\\"b\",\"text\":\"two\\nlines\",\"ms\":42}\n");
    // Without an id the key is left out, not written as null.
    EXPECT_EQ(varnel_stt::event_line(varnel_stt::error_event(std::nullopt, "model load failed: x")),
              "{\"t\":\"error\",\"message\":\"model load failed: x\"}\n");
    EXPECT_EQ(varnel_stt::event_line(varnel_stt::progress_event("preparing")),
              "{\"t\":\"progress\",\"phase\":\"preparing\"}\n");
    // Text that is not UTF-8 cannot be written; nothing is.
    EXPECT_FALSE(varnel_stt::event_line(varnel_stt::partial_event("s", "\xff")));
}

TEST(Chunks, OnlyTheTwoLongerSizesAreChosenByName) {
    // Matching is exact: a unit, a leading space or a sign falls back to 560.
    const std::pair<std::optional<std::string_view>, int> cases[] = {
        {std::nullopt, 560}, {"560", 560},   {"800", 560},    {"fast", 560},  {"", 560},
        {"1120", 1120},      {"2240", 2240}, {"2240ms", 560}, {" 2240", 560}, {"-1120", 560},
    };
    for (const auto& [setting, ms] : cases) {
        EXPECT_EQ(varnel_stt::chunk_ms_for(setting), ms) << setting.value_or("(unset)");
    }
}
