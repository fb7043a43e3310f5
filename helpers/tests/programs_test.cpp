/*
 * Runs the built helper programs as child processes and checks what they write and how they exit.
 * The speech helper is driven by JSON lines: a test waits for its opening events, writes requests,
 * reads the events that answer them, then closes the input and expects a clean end. The title and
 * clean-up helpers take plain text up to the end of input and answer on standard error and by exit
 * status alone.
 */
#include "common/text.hpp"
#include "helpers/stt/pocketsphinx.hpp"
#include "pipe_child.hpp"
#include "speech_fixture.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using helpers_test::PipeChild;
using nlohmann::json;

namespace {

// The line feed ends the request; `dump` escapes any inside the values, so a request stays on one
// line.
std::string request(std::string_view t, std::string_view id) {
    return json{{"t", t}, {"id", id}}.dump() + "\n";
}

// A missing line is recorded as a failure and gives a null value instead of ending the test, so
// callers must check for an object before they rely on its fields.
json next_event(PipeChild& child) {
    const auto line = child.read_line();
    EXPECT_TRUE(line) << "no event; stderr: " << child.err();
    return line ? json::parse(*line) : json();
}

// An empty optional removes the variable from the child, so settings in the tester's own
// environment cannot change the outcome.
const PipeChild::Changes default_settings = {{"VARNEL_STT_MODEL", std::nullopt},
                                             {"VARNEL_CHUNK_MS", std::nullopt},
                                             {"VARNEL_STT_DECODER", std::nullopt}};

} // namespace

TEST(SpeechHelper, TranscribesSpokenAudioOverItsPipes) {
    varnel_test::TempDir dir;
    const std::string pcm =
        helpers_test::speech(dir.path(), "send a message to my mother about dinner tomorrow");
    ASSERT_GT(pcm.size(), 32000u);

    PipeChild stt(varnel_test::built::stt_bin, default_settings);
    // The order is fixed: progress comes first, and ready only after the model has loaded.
    EXPECT_EQ(next_event(stt), (json{{"t", "progress"}, {"phase", "preparing"}}));
    const json ready = next_event(stt);
    EXPECT_EQ(ready["t"], "ready");
    EXPECT_EQ(ready["model"], "PocketSphinx US English (en-us)");

    // The first line must be skipped without an answer. The start of cap-2 replaces cap-1, which
    // never gets an end of its own accepted, and its carriage return must do no harm.
    std::string lines =
        "not a request\n" + request("start", "cap-1") + "{\"t\":\"start\",\"id\":\"cap-2\"}\r\n";
    // Chunks as a device sends them (16,000 bytes), with a stranger's audio in between that must be ignored.
    for (std::size_t at = 0; at < pcm.size(); at += 16000) {
        // 16,000 bytes are 8,000 samples, half a second of speech; `substr` shortens the last
        // chunk.
        const std::string chunk = helpers_test::base64_of(std::string_view(pcm).substr(at, 16000));
        lines += json{{"t", "audio"}, {"id", "cap-2"}, {"pcm", chunk}}.dump() + "\n";
        lines += json{{"t", "audio"}, {"id", "cap-1"}, {"pcm", chunk}}.dump() + "\n";
    }
    // The end of cap-1 comes first on purpose: it must neither close cap-2 nor produce an event.
    lines += request("end", "cap-1") + request("end", "cap-2");
    ASSERT_TRUE(stt.write(lines));

    std::vector<std::string> partials;
    json final_event;
    for (;;) {
        const json event = next_event(stt);
        // A time-out arrives here as null, and this check ends the test before the fields are
        // read.
        ASSERT_TRUE(event.is_object());
        // Any event for cap-1, even an error, fails here.
        ASSERT_EQ(event["id"], "cap-2") << event;
        if (event["t"] != "partial") {
            final_event = event;
            break;
        }
        partials.push_back(event["text"]);
    }
    ASSERT_FALSE(partials.empty());
    // Only neighbours are compared, as the transcriber remembers just the last partial; a text may
    // come back later after a different one.
    for (std::size_t i = 1; i < partials.size(); ++i) {
        EXPECT_NE(partials[i], partials[i - 1]) << "a partial repeated the text before it";
    }
    ASSERT_EQ(final_event["t"], "final") << final_event;
    const std::string text = final_event["text"];
    EXPECT_NE(text.find("message"), std::string::npos) << text;
    EXPECT_NE(text.find("tomorrow"), std::string::npos) << text;
    // Trimming must change nothing, since the helper trims the final text itself.
    EXPECT_EQ(text, std::string(varnel::text::trim(text)));
    // The duration varies from run to run, so only its type is checked.
    EXPECT_TRUE(final_event["ms"].is_number_integer()) << final_event;

    // The helper is ready for the next session at once; a session without audio ends with an empty text.
    ASSERT_TRUE(stt.write(request("start", "cap-3") + request("end", "cap-3")));
    // The very next event is the final one: with no audio fed there is no partial to send.
    const json empty = next_event(stt);
    EXPECT_EQ(empty["t"], "final");
    EXPECT_EQ(empty["id"], "cap-3");
    EXPECT_EQ(empty["text"], "");

    // The end of input is what tells the helper to leave. Reading to the end of output first
    // proves that no stray event follows, and the exit status is then collected.
    stt.close_input();
    EXPECT_EQ(stt.read_rest(), "");
    EXPECT_EQ(stt.wait_exit(), 0);
    const std::string err = stt.err();
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // log begins with this text.
    EXPECT_EQ(err.rfind("[varnel-stt] loading the PocketSphinx US English model from ", 0), 0u) << err;
    EXPECT_NE(err.find(" (560 ms chunks)\n"), std::string::npos) << err;
    // The leading line feed ties the message to the start of a line, and the one after the
    // settings to its end.
    EXPECT_NE(err.find("\n[varnel-stt] decoder settings: " +
                       varnel_stt::options_text(varnel_stt::default_decoder_options) + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("\n[varnel-stt] model ready in "), std::string::npos) << err;
}

TEST(SpeechHelper, DecoderSettingsItCannotUseAreAFailedLoad) {
    // The first two cases fail while the text is being read, so their messages name the variable.
    // The last two are well formed and reach the decoder, which refuses an unknown name and an
    // unusable value with the same words.
    const std::pair<std::string, std::string> cases[] = {
        {"-fwdflat", "model load failed: VARNEL_STT_DECODER: \"-fwdflat\" has no value"},
        {"fwdflat no", "model load failed: VARNEL_STT_DECODER: \"fwdflat\" is not a setting's name"},
        {"-no_such_setting 1", "model load failed: the decoder refused its settings"},
        {"-fwdflat maybe", "model load failed: the decoder refused its settings"},
    };
    for (const auto& [setting, message] : cases) {
        PipeChild stt(varnel_test::built::stt_bin, {{"VARNEL_STT_MODEL", std::nullopt},
                                                    {"VARNEL_CHUNK_MS", std::nullopt},
                                                    {"VARNEL_STT_DECODER", setting}});
        EXPECT_EQ(next_event(stt), (json{{"t", "progress"}, {"phase", "preparing"}}));
        // The error takes the place of ready, after which the helper leaves with status 1 although
        // its input is still open.
        EXPECT_EQ(next_event(stt), (json{{"t", "error"}, {"message", message}})) << setting;
        EXPECT_EQ(stt.read_rest(), "");
        EXPECT_EQ(stt.wait_exit(), 1);
    }
}

TEST(SpeechHelper, ModelLoadFailureIsReportedAndEndsTheHelper) {
    varnel_test::TempDir dir;
    // Unset and "fast" both give 560, so a value that is not a number falls back to the default;
    // 1120 and 2240 are taken as given.
    const std::pair<std::optional<std::string>, std::string> chunk_settings[] = {
        {std::nullopt, "560"}, {"fast", "560"}, {"1120", "1120"}, {"2240", "2240"}};
    for (const auto& [setting, chunk_ms] : chunk_settings) {
        // A model path that does not exist makes the load fail, yet the chunk length can still be
        // read from the log.
        PipeChild stt(varnel_test::built::stt_bin, {{"VARNEL_STT_MODEL", (dir.path() / "missing").string()},
                                                    {"VARNEL_CHUNK_MS", setting}});
        EXPECT_EQ(next_event(stt), (json{{"t", "progress"}, {"phase", "preparing"}}));
        const json failure = next_event(stt);
        EXPECT_EQ(failure["t"], "error");
        // The failure belongs to no session, so it carries no id.
        EXPECT_FALSE(failure.contains("id"));
        EXPECT_EQ(failure["message"].get<std::string>().rfind("model load failed: ", 0), 0u) << failure;
        EXPECT_EQ(stt.read_rest(), "");
        EXPECT_EQ(stt.wait_exit(), 1);
        EXPECT_NE(stt.err().find(" (" + chunk_ms + " ms chunks)\n"), std::string::npos) << stt.err();
    }
}

TEST(TextHelpers, CheckTheirInputThenAnswerThatThereIsNoModel) {
    struct Case {
        std::string input;
        int status;
        std::string message;
    };
    // Status 1 means nothing but white space came in, and the ideographic space U+3000 counts as
    // such. Status 2 means there was text but no model to work on it; bytes that are not valid
    // UTF-8 fall here too.
    const Case cases[] = {
        {"", 1, "empty input"},
        {" \n\t\r\n \u3000", 1, "empty input"},
        {"First message:\nbook a table for friday", 2,
         "model unavailable: this system has no on-device language model"},
        {"\xff\xfe", 2,
         "model unavailable: this system has no on-device language model"}, // bad bytes are text
    };
    for (const auto& [program, name] : {std::pair{varnel_test::built::title_bin, "varnel-title"},
                                        {varnel_test::built::clean_bin, "varnel-clean"}}) {
        for (const auto& c : cases) {
            // Each input needs a new process, since a helper handles one input and exits.
            PipeChild helper(program);
            ASSERT_TRUE(helper.write(c.input));
            // The helper reads up to the end of input, so without this it would go on waiting and
            // the reads below would time out.
            helper.close_input();
            EXPECT_EQ(helper.read_rest(), "") << name;
            EXPECT_EQ(helper.wait_exit(), c.status) << name << " " << c.input;
            // Compared whole, so the message must be the only thing on standard error.
            EXPECT_EQ(helper.err(), "[" + std::string(name) + "] " + c.message + "\n");
        }
    }
}
