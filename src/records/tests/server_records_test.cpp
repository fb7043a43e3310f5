// The readers of the server's records on texts of their own: what absent, null and repeated keys give, the
// kinds named when another value stands where a record is expected, and failures that drop the whole record.

#include "records/server_records.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_desktop;

// The length of this text matters, as the columns expected below count from it. With the opening
// brace it ends at column 117, so a further key has its comma at 118 and its opening quote at 119.
const std::string required =
    R"j("id":"c1","conversationId":"t1","startedAt":"2026-03-01T10:00:00Z","status":"done","partial":"",)j"
    R"j("replyStatus":"none")j";

// Gives 118 characters when `more` is empty; otherwise `more` must begin with a comma.
std::string capture_with(const std::string& more) {
    return "{" + required + more + "}";
}

// The expected capture starts from the struct's own defaults and sets five members; the sixth key,
// `partial`, is given as an empty text. Any other member the reader changed would make the two
// unequal.
TEST(CaptureReader, TheSixRequiredKeysAloneGiveTheDefaults) {
    const auto read = records::read_capture(capture_with(""));
    ASSERT_TRUE(read) << read.error().text;
    records::Capture expected;
    expected.id = "c1";
    expected.conversation_id = "t1";
    expected.started_at = "2026-03-01T10:00:00Z";
    expected.status = records::CaptureStatus::done;
    expected.reply_status = records::ReplyStatus::none;
    EXPECT_EQ(*read, expected);
}

TEST(CaptureReader, EveryKeyIsReadAndUnknownOnesSkipped) {
    // Keys with no member, such as `audioBytes` and `steeredInto`, are skipped. `conversation_id`
    // is one of them: keys match by exact spelling, so its "snake" does not replace "t1".
    const auto read = records::read_capture(
        R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"s","endedAt":"e","status":"odd",)j"
        R"j("partial":"p","transcript":"","rawTranscript":"raw","destination":"echo","destinationRef":"echo_c1",)j"
        R"j("model":"m","resolvedModel":"rm","replyStatus":"done","reply":"r","replyCompact":"rc","route":"relay",)j"
        R"j("clientRoute":"direct","audioSeconds":7,"receivedAt":"rv","dispatchedAt":"d","queued":true,)j"
        R"j("replyRead":false,"typed":true,"unheard":true,"cutShort":true,"audioBytes":12,"hasAudio":true,)j"
        R"j("steeredInto":null,"later":{"deep":[1,{"x":null}]},"conversation_id":"snake"})j");
    ASSERT_TRUE(read) << read.error().text;
    // `status` is set from the text "odd" where other tests use an enumerator, so the member takes
    // either. The empty transcript is present, not none, and the integer 7 is read as 7.0.
    const records::Capture expected{.id = "c1",
                                    .conversation_id = "t1",
                                    .device = "watch",
                                    .started_at = "s",
                                    .ended_at = "e",
                                    .status = "odd",
                                    .partial = "p",
                                    .transcript = "",
                                    .raw_transcript = "raw",
                                    .destination = "echo",
                                    .destination_ref = "echo_c1",
                                    .model = "m",
                                    .resolved_model = "rm",
                                    .reply_status = records::ReplyStatus::done,
                                    .reply = "r",
                                    .reply_compact = "rc",
                                    .route = records::CaptureRoute::relay,
                                    .client_route = records::CaptureRoute::direct,
                                    .audio_seconds = 7.0,
                                    .received_at = "rv",
                                    .dispatched_at = "d",
                                    .queued = true,
                                    .reply_read = false,
                                    .typed = true,
                                    .unheard = true,
                                    .cut_short = true};
    EXPECT_EQ(*read, expected);
    // Null makes `replyRead` none, which is not the same as the false above.
    EXPECT_EQ(records::read_capture(capture_with(R"j(,"replyRead":null,"endedAt":null)j"))->reply_read,
              std::nullopt);
    EXPECT_EQ(records::read_capture(capture_with(R"j(,"audioSeconds":2.5)j"))->audio_seconds, 2.5);
}

TEST(CaptureReader, RefusedCapturesSayWhy) {
    // A wrong value is located where it starts: after column 117 come the comma, the 8 characters
    // of `"device"` and the colon, so null stands at 128; the longer `"audioSeconds"` puts its
    // value at 134. Missing and duplicate keys are located at the object's opening brace, column
    // 1. In the last text the first object fills 118 columns, so the second brace is at 119.
    const std::pair<std::string, std::string> cases[] = {
        {capture_with(R"j(,"device":null)j"),
         "device: invalid type: null, expected a string at line 1 column 128"},
        {capture_with(R"j(,"audioSeconds":null)j"),
         "audioSeconds: invalid type: null, expected a number at line 1 column 134"},
        {capture_with(R"j(,"audioSeconds":"7")j"),
         "audioSeconds: invalid type: string, expected a number at line 1 column 134"},
        {capture_with(R"j(,"queued":null)j"),
         "queued: invalid type: null, expected a boolean at line 1 column 128"},
        {capture_with(R"j(,"id":"c1")j"), "duplicate field `id` at line 1 column 1"},
        {R"j({"id":"c1","conversation_id":"t1","startedAt":"s","status":"done","partial":"","replyStatus":"none"})j",
         "missing field `conversationId` at line 1 column 1"},
        {R"j({"id":"c1","conversationId":"t1","startedAt":"s","partial":""})j",
         "missing field `status` at line 1 column 1"},
        {R"j("c1")j", "invalid type: string, expected struct Capture at line 1 column 1"},
        {capture_with("") + capture_with(""),
         "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 119"},
    };
    for (const auto& [text, error] : cases) {
        const auto read = records::read_capture(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().text, error) << text;
    }
}

TEST(CaptureReader, ListsAreReadWholeOrNotAtAll) {
    EXPECT_EQ(records::read_captures("[]")->size(), 0u);
    const std::string lacking_partial =
        R"j({"id":"c2","conversationId":"t1","startedAt":"s","status":"done","replyStatus":"none"})j";
    const auto three =
        records::read_captures("[" + capture_with("") + "," + lacking_partial + "," + capture_with("") + "]");
    ASSERT_FALSE(three);
    // The bracket, 118 characters and a comma put the second element at column 121. It is element
    // 1 counting from 0, and its fault loses the two good captures around it.
    EXPECT_EQ(three.error().text, "[1]: missing field `partial` at line 1 column 121");
    EXPECT_EQ(records::read_captures(capture_with("")).error().text,
              "invalid type: map, expected a sequence at line 1 column 1");
}

TEST(ServerRecords, ConversationsAndTheirChanges) {
    // The first conversation has neither `title` nor `archived` and reads as an empty title and
    // not archived; its null `destinationRef` does not fail it.
    const auto list = records::read_conversations(
        R"j([{"id":"t1","updatedAt":"u","destination":"echo","destinationRef":null,"captures":[)j" +
        capture_with("") +
        R"j(]},{"id":"t2","title":"Groceries","updatedAt":"u","archived":true,"captures":[]}])j");
    ASSERT_TRUE(list) << list.error().text;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].title, "");
    EXPECT_FALSE((*list)[0].archived);
    ASSERT_EQ((*list)[0].captures.size(), 1u);
    EXPECT_EQ((*list)[0].captures[0].id, "c1");
    EXPECT_EQ((*list)[1].title, "Groceries");
    EXPECT_TRUE((*list)[1].archived);

    // A null title is accepted in a change, while a conversation refuses it further down; there
    // the key may only be absent.
    const auto change =
        records::read_conversation_change(R"j({"id":"t1","archived":true,"deleted":false,"title":null})j");
    ASSERT_TRUE(change) << change.error().text;
    EXPECT_EQ(*change,
              (records::ConversationChange{.id = "t1", .archived = true, .deleted = false, .title = {}}));

    // A change must state both flags; an absent one is a failure, not false.
    const std::pair<std::string, std::string> refused[] = {
        {R"j({"id":"t1","archived":true})j", "missing field `deleted` at line 1 column 1"},
        {R"j({"id":"t1","deleted":true})j", "missing field `archived` at line 1 column 1"},
        {R"j("t1")j", "invalid type: string, expected struct ConversationChange at line 1 column 1"},
    };
    for (const auto& [text, error] : refused) {
        EXPECT_EQ(records::read_conversation_change(text).error().text, error) << text;
    }
    // The path in front of the fault grows with the nesting: list index, key, inner index. Here
    // `[{"id":"t1",` takes 12 columns and `"title":` another 8, so the null starts at 21; the
    // faulty inner capture further down opens at column 41.
    EXPECT_EQ(records::read_conversations(R"j([{"id":"t1","title":null,"updatedAt":"u","captures":[]}])j")
                  .error()
                  .text,
              "[0].title: invalid type: null, expected a string at line 1 column 21");
    EXPECT_EQ(records::read_conversations(R"j([{"id":"t1","updatedAt":"u"}])j").error().text,
              "[0]: missing field `captures` at line 1 column 2");
    EXPECT_EQ(records::read_conversations("[7]").error().text,
              "[0]: invalid type: integer, expected struct Conversation at line 1 column 2");
    EXPECT_EQ(records::read_conversations(R"j([{"id":"t1","updatedAt":"u","captures":[{"id":"c"}]}])j")
                  .error()
                  .text,
              "[0].captures[0]: missing field `conversationId` at line 1 column 41");
}

// A whole approval that reads. The test below cuts it short or replaces a part of it by searching
// for exact pieces, so its spelling, spacing and key order matter.
const std::string approval =
    R"j({"id":"a1","captureId":"c1","conversationId":"t1","conversationTitle":"T","what":"python3 -c 'print(42)'",)j"
    R"j("isCommand":true,"reason":"r","recent":["x"],"choices":["once","later"],"risky":false,"askedAt":"a",)j"
    R"j("expiresAt":"e"})j";

TEST(ServerRecords, ActivityWithItsApprovalAndDecision) {
    const auto read = records::read_agent_activity(
        R"j({"captureId":"c1","conversationId":"t1","steps":[{"kind":"tool","text":"x","status":"running"}],)j"
        R"j("reply":"so far","approval":)j" +
        approval +
        R"j(,"decision":{"id":"a1","captureId":"c1","conversationId":"t1","choice":"once","by":"Desktop",)j"
        R"j("timedOut":true,"at":"when","what":"w"}})j");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->steps,
              (std::vector<records::ActivityStep>{
                  {.kind = records::StepKind::tool, .text = "x", .status = records::StepStatus::running}}));
    ASSERT_TRUE(read->approval);
    EXPECT_EQ(read->approval->choices,
              (std::vector<records::Said<records::ApprovalChoice>>{"once", "later"}));
    EXPECT_EQ(read->approval->expires_at, "e");
    ASSERT_TRUE(read->decision);
    EXPECT_TRUE(read->decision->timed_out);

    // Null for both keys means no approval and no decision, and leaves the activity readable.
    const auto none = records::read_agent_activity(
        R"j({"captureId":"c1","conversationId":"t1","steps":[],"reply":"","approval":null,"decision":null})j");
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_FALSE(none->approval);
    EXPECT_FALSE(none->decision);

    const std::string head = R"j({"captureId":"c1","conversationId":"t1","steps":[],"reply":"",)j";
    // `head` is 62 characters long and either key with its colon takes 11, so the nested object
    // opens at column 74, where its missing key is reported. The second text cuts the approval
    // before `risky` and adds `expiresAt` back; `askedAt` is gone as well, but `risky` is the one
    // named.
    const std::pair<std::string, std::string> refused[] = {
        {head + R"j("approval":{"id":"a1"}})j", "approval: missing field `captureId` at line 1 column 74"},
        {head + R"j("approval":)j" + approval.substr(0, approval.find(",\"risky\"")) +
             R"j(,"expiresAt":"e"}})j",
         "approval: missing field `risky` at line 1 column 74"},
        {head + R"j("decision":{"id":"a1","choice":"once","by":"","timedOut":true}})j",
         "decision: missing field `at` at line 1 column 74"},
    };
    for (const auto& [text, error] : refused) {
        EXPECT_EQ(records::read_agent_activity(text).error().text, error) << text;
    }
    std::string null_choices = approval;
    // The array is 16 characters long, brackets included. In its place null starts 161 characters
    // after the approval's brace at column 74, which gives column 235.
    null_choices.replace(null_choices.find(R"j(["once","later"])j"), 16, "null");
    EXPECT_EQ(records::read_agent_activity(head + R"j("approval":)j" + null_choices + "}").error().text,
              "approval.choices: invalid type: null, expected a sequence at line 1 column 235");
}

TEST(ServerRecords, KeptStepsTakeTheirKeysInAnyOrder) {
    // A kept step is one flat JSON object but is stored as a step and its time; `at` comes first
    // in one and last in the other with the same result. The extra `id` and `later` are skipped.
    const auto read = records::read_turn_activity(
        R"j({"reply":"done","steps":[{"at":"1","kind":"tool","text":"a","status":"done","id":9},)j"
        R"j({"kind":"note","text":"b","status":"failed","at":"2"}],"later":1})j");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->reply, "done");
    EXPECT_EQ(
        read->steps,
        (std::vector<records::KeptStep>{
            {.step = {.kind = records::StepKind::tool, .text = "a", .status = records::StepStatus::done},
             .at = "1"},
            {.step = {.kind = records::StepKind::note, .text = "b", .status = records::StepStatus::failed},
             .at = "2"}}));
    EXPECT_EQ(records::read_turn_activity(R"j({"reply":"","steps":[]})j")->steps.size(), 0u);

    // Some of these steps have several faults, which pins the one that is told. With `kind` 5 and
    // no key missing, the type is refused at column 30. With `status` and `at` missing too, the
    // missing `at` is told instead, at the step's brace in column 22. So missing keys come before
    // wrong kinds, and `at` before `status`.
    const std::pair<std::string, std::string> refused[] = {
        {R"j({"steps":[]})j", "missing field `reply` at line 1 column 1"},
        {R"j({"reply":"","steps":[{"kind":5,"text":"a","status":"s","at":"1"}]})j",
         "steps[0].kind: invalid type: integer, expected a string at line 1 column 30"},
        {R"j({"reply":"","steps":[{"kind":"a","kind":"b","text":"a","status":"s","at":"1"}]})j",
         "steps[0]: duplicate field `kind` at line 1 column 22"},
        {R"j({"reply":"","steps":[{"kind":5,"text":"a"}]})j",
         "steps[0]: missing field `at` at line 1 column 22"},
        {R"j({"reply":"","steps":[{"at":"1","at":"2","kind":"k","text":"a","status":"s"}]})j",
         "steps[0]: duplicate field `at` at line 1 column 22"},
        {R"j({"reply":"","steps":[{"at":"1","text":"a"}]})j",
         "steps[0]: missing field `kind` at line 1 column 22"},
        {R"j({"reply":"","steps":[[]]})j",
         "steps[0]: invalid type: sequence, expected struct KeptStep at line 1 "
         "column 22"},
    };
    for (const auto& [text, error] : refused) {
        EXPECT_EQ(records::read_turn_activity(text).error().text, error) << text;
    }
}

TEST(ServerRecords, TheAnswerToAMessageKeepsItsThread) {
    // A whole capture serves as the answer. Its thread id is required, and the id of the capture
    // alone is not enough.
    const auto sent = records::read_sent(capture_with(""));
    ASSERT_TRUE(sent) << sent.error().text;
    EXPECT_EQ(sent->conversation_id, "t1");
    EXPECT_EQ(records::read_sent(R"j({"id":"c1"})j").error().text,
              "missing field `conversationId` at line 1 column 1");
    EXPECT_EQ(records::read_sent("null").error().text,
              "invalid type: null, expected struct Sent at line 1 column 1");
}

TEST(ServerRecords, FailuresNeverQuoteWhatWasRead) {
    const std::string secret = "the secret reply";
    // Each text puts the words in a different place: a value of the wrong kind, an array where a
    // record is expected, bare words that break the syntax, and a string with a byte that is not
    // UTF-8. The last is an ordinary literal, as a raw one would hold the four characters of the
    // escape and not the byte.
    const std::string texts[] = {
        capture_with(R"j(,"queued":"the secret reply")j"),
        R"j(["the secret reply"])j",
        R"j({"captureId":"c1","conversationId":"t1","steps":[],"reply":the secret reply})j",
        "{\"id\":\"the secret reply\xc0\"}",
    };
    for (const auto& text : texts) {
        // Taking `error()` needs a reading that failed, so a text added above must be refused by
        // all three readers.
        for (const auto& error :
             {records::read_capture(text).error(), records::read_agent_activity(text).error(),
              records::read_conversation_change(text).error()}) {
            EXPECT_EQ(error.text.find("secret"), std::string::npos) << error.text;
        }
    }
}

} // namespace
