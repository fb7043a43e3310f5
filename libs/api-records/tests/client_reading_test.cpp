// What the desktop's readers make of what the server writes, and of words this build does not know.

#include "api-records/reading.hpp"
#include "api-records/writer.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_api_records;

// Parses the text and reads it in the desktop's manner. The text must be well-formed JSON, since
// the parsed tree is dereferenced whether or not the expectation held; only the record reader's
// own failures come back in the result, for the caller to check.
template <class Record> json::Read<Record> client_read(const std::string& text) {
    const auto tree = json::parse(text);
    EXPECT_TRUE(tree) << text;
    return read_record<Client, Record>(*tree);
}

// Sets the fields to values that differ from what an unread member holds, so that a key the reader
// skipped can be told from one it read.
Capture written_capture() {
    Capture c;
    c.id = "c1";
    c.conversation_id = "t1";
    c.device = "watch";
    c.started_at = "s";
    c.ended_at = "e";
    c.status = CaptureStatus::failed;
    c.reply_status = ReplyStatus::steered;
    c.route = CaptureRoute::relay;
    c.client_route = CaptureRoute::direct;
    c.model = "m";
    c.audio_seconds = 2.5;
    c.audio_bytes = 40;
    c.has_audio = true;
    c.reply_read = true;
    c.steered_into = "c2";
    c.cut_short = true;
    return c;
}

// Each part writes a server record with the server's writer and reads the text back into its
// `Client` flavour, so a key or word on which the two sides disagree shows up here.
TEST(ClientReading, WhatTheServerWritesReadsBackButForTheKeysTheDesktopSkips) {
    const Capture written = written_capture();
    const auto read = client_read<ClientCapture>(write(written));
    ASSERT_TRUE(read) << read.error().located();
    EXPECT_EQ(read->status, CaptureStatus::failed);
    EXPECT_EQ(read->reply_status, ReplyStatus::steered);
    EXPECT_EQ(read->route, CaptureRoute::relay);
    EXPECT_EQ(read->client_route, CaptureRoute::direct);
    EXPECT_EQ(read->reply_read, std::optional<bool>(true));
    EXPECT_EQ(read->audio_seconds, 2.5);
    EXPECT_TRUE(read->cut_short);
    // The capture was written with 40, true and "c2" in these three members; the desktop's record
    // still holds its defaults, which shows that it did not take them.
    EXPECT_EQ(read->audio_bytes, 0);
    EXPECT_FALSE(read->has_audio);
    EXPECT_EQ(read->steered_into, std::nullopt);

    const AgentActivity activity{
        .capture_id = "c1",
        .conversation_id = "t1",
        .steps = {{StepKind::tool, "ls", StepStatus::failed}},
        .reply = "r",
        .approval =
            PendingApproval{
                .id = "a1", .choices = {ApprovalChoice::session}, .asked_at = "a", .expires_at = "e"},
        .decision = ApprovalDecision{.id = "a1", .choice = ApprovalChoice::always, .capture_id = "c1"}};
    // The activity as the desktop should hold it: the same but for `asked_at` ("a") and the
    // decision's `capture_id` ("c1"), which its reader leaves empty.
    auto expected = activity;
    expected.approval->asked_at.clear();
    expected.decision->capture_id.clear();
    const auto activity_read = client_read<BasicAgentActivity<Client>>(write(activity));
    ASSERT_TRUE(activity_read) << activity_read.error().located();
    // The two flavours are different types, so what was read is put back into a server record and
    // both are compared as written JSON. The step's kind and status and both choices are constants
    // in the rebuilt record, so a misread word would pass this comparison; the checks after it
    // cover them.
    EXPECT_EQ(
        write(expected),
        write(AgentActivity{.capture_id = activity_read->capture_id,
                            .conversation_id = activity_read->conversation_id,
                            .steps = {{StepKind::tool, activity_read->steps.at(0).text, StepStatus::failed}},
                            .reply = activity_read->reply,
                            .approval = PendingApproval{.id = activity_read->approval->id,
                                                        .choices = {ApprovalChoice::session},
                                                        .expires_at = activity_read->approval->expires_at},
                            .decision = ApprovalDecision{.id = activity_read->decision->id,
                                                         .choice = ApprovalChoice::always}}));
    EXPECT_EQ(activity_read->steps.at(0).kind, StepKind::tool);
    EXPECT_EQ(activity_read->steps.at(0).status, StepStatus::failed);
    EXPECT_EQ(activity_read->approval->choices.at(0), ApprovalChoice::session);
    EXPECT_EQ(activity_read->decision->choice, ApprovalChoice::always);
    EXPECT_TRUE(activity_read->approval->asked_at.empty());
    EXPECT_TRUE(activity_read->decision->capture_id.empty());

    // A kept step's `at` lies in the same JSON object as the kind, text and status of the step
    // nested in it. The desktop's reader takes `at` first and then fills the nested step from a
    // second pass over that object.
    const TurnActivity turn{{KeptStep{{StepKind::note, "n", StepStatus::done}, "at"}}, "r"};
    const auto turn_read = client_read<BasicTurnActivity<Client>>(write(turn));
    ASSERT_TRUE(turn_read);
    ASSERT_EQ(turn_read->steps.size(), 1u);
    EXPECT_EQ(turn_read->steps[0].step.kind, StepKind::note);
    EXPECT_EQ(turn_read->steps[0].step.status, StepStatus::done);
    EXPECT_EQ(turn_read->steps[0].at, "at");
    EXPECT_EQ(turn_read->reply, "r");
}

TEST(ClientReading, UnknownWordsAreKeptAsSentAndEqualNoVariant) {
    const auto step = client_read<BasicActivityStep<Client>>(R"({"kind":"plan","text":"","status":"done"})");
    ASSERT_TRUE(step);
    EXPECT_FALSE(step->kind == StepKind::tool);
    EXPECT_FALSE(step->kind == StepKind::note);
    EXPECT_EQ(step->kind.known(), std::nullopt);
    EXPECT_EQ(step->kind.word(), "plan");
    // Two `Said` are equal when both the variant and the kept text agree, so this also checks the
    // text. The comparison needs a `Said` on the right, as one with a plain text does not compile.
    EXPECT_EQ(step->kind, Said<StepKind>("plan"));
    EXPECT_TRUE(step->status == StepStatus::done);
    EXPECT_EQ(step->status.word(), "done");
    // A default `Said` holds neither a variant nor a text, so its word is empty and it equals no
    // variant, not even an enumeration's first.
    EXPECT_EQ(Said<StepStatus>().word(), "");
    EXPECT_FALSE(Said<StepStatus>() == StepStatus::running);

    // Any string passes as a word, but a number does not. The failure says "integer" without
    // quoting the 7, because the desktop's failures name a value by its kind alone.
    const auto wrong = client_read<BasicActivityStep<Client>>(R"({"kind":7,"text":"","status":"done"})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(), "kind: invalid type: integer, expected a string");
}

TEST(ClientReading, TheSpeechStatusReadsBackStrictlyAndLeniently) {
    // Past 2^53, where a size read through a double would lose its last digit.
    const SpeechStatus written{.state = SpeechState::loading,
                               .model = "en-us",
                               .phase = SpeechPhase::downloading,
                               .fraction = 0.25,
                               .total_bytes = 9007199254740993u,
                               .error = "slow"};
    // `audio_retention_days` is unset on both sides: the writer leaves out an absent one, and the
    // reader takes the missing key as none.
    const ClientSpeechStatus expected{.state = SpeechState::loading,
                                      .model = "en-us",
                                      .phase = Said<SpeechPhase>(SpeechPhase::downloading),
                                      .fraction = 0.25,
                                      .total_bytes = 9007199254740993u,
                                      .error = "slow"};
    const auto strict = client_read<ClientSpeechStatus>(write(written));
    ASSERT_TRUE(strict) << strict.error().located();
    EXPECT_EQ(*strict, expected);
    EXPECT_EQ(read_record_leniently<ClientSpeechStatus>(*json::parse(write(written))), expected);
    // An array is not an object, so the lenient reader gives the default record instead of a
    // failure.
    EXPECT_EQ(read_record_leniently<ClientSpeechStatus>(*json::parse("[1]")), ClientSpeechStatus{});

    struct Case {
        std::string body;
        std::string strict_failure;
    };
    // Each body pairs a good `model` with one wrong value. 1.5e9 is a whole amount but is written
    // as a floating-point number, so it is refused like -5. The missing `state` of some bodies is
    // no failure, since that key is optional.
    const Case cases[] = {
        {R"({"model":"m","totalBytes":-5})",
         "totalBytes: invalid type: integer, expected a whole number from 0"},
        {R"({"model":"m","totalBytes":1.5e9})",
         "totalBytes: invalid type: floating point, expected a whole number from 0"},
        {R"({"model":"m","state":7})", "state: invalid type: integer, expected a string"},
        {R"({"model":"m","phase":["downloading"]})", "phase: invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        const auto read = client_read<ClientSpeechStatus>(c.body);
        ASSERT_FALSE(read) << c.body;
        EXPECT_EQ(read.error().to_string(), c.strict_failure);
        // The forgiving reader sets the wrong value aside and keeps the rest.
        EXPECT_EQ(read_record_leniently<ClientSpeechStatus>(*json::parse(c.body)),
                  ClientSpeechStatus{.model = "m"})
            << c.body;
    }
}

// The word "plan", which the desktop keeps as sent, is a failure for the server's reader, and the
// failure lists the words it knows. In the second body the kind is valid, so reading gets as far
// as `text`, and the 5 is quoted because this manner shows the value it found.
TEST(ServedReading, TheStoredActivityRefusesUnknownWordsAndQuotesWhatItFound) {
    const auto read =
        TurnActivity::read(R"({"steps":[{"kind":"plan","text":"","status":"done","at":""}],"reply":""})");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "steps[0].kind: unknown variant `plan`, expected `tool` or `note`");
    EXPECT_EQ(TurnActivity::read(R"({"steps":[{"kind":"tool","text":5,"status":"done","at":""}],"reply":""})")
                  .error(),
              "steps[0].text: invalid type: integer `5`, expected a string");
}

} // namespace
