// The written form of every answer and event record: whole JSON texts, key order and presence included.

#include "server/wire.hpp"

#include <gtest/gtest.h>

using namespace varnel_server::wire;

namespace {

// One row of a table: text already holds what write() produced when the row was built, and
// expected is the exact JSON it must equal, so a moved key, a missing key or a stray space counts
// as a failure.
struct Written {
    const char* name;
    std::string text;
    std::string expected;
};

// EXPECT_EQ records a failure and carries on, so one wrong row doesn't hide the rows after it. All
// rows share this one assertion line, which makes the name the only quick way to tell which of
// them failed.
void expect_all(const std::vector<Written>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected) << c.name;
    }
}

// Sets four strings and leaves the rest to the defaults of Capture. Its expected text therefore
// pins those defaults too: status "recording", replyStatus "none", audioSeconds 0.0, every flag
// false. Changing a default in the struct shows up here as a changed wire form.
Capture bare_capture() {
    Capture c;
    c.id = "c1";
    c.conversation_id = "c1";
    c.device = "Apple Watch";
    c.started_at = "2026-01-31T09:05:00.000Z";
    return c;
}

// Gives every field left at its default by bare_capture() a value, so that each optional key
// appears in the output. Similar fields get different values (id "c1" against conversation_id
// "t1", model "m1" against resolved_model "m1-large"), because equal ones would let two swapped
// keys pass unnoticed.
Capture full_capture() {
    Capture c = bare_capture();
    c.conversation_id = "t1";
    c.ended_at = "2026-01-31T09:05:03.000Z";
    c.status = CaptureStatus::done;
    c.partial = "Caf\u00e9 \"now\"";
    c.transcript = "Caf\u00e9 \"now\"";
    c.raw_transcript = "cafe now";
    c.audio_seconds = 1.5;
    c.audio_bytes = 48000;
    c.has_audio = true;
    c.destination = "hermes";
    c.destination_ref = "s-9";
    c.model = "m1";
    c.resolved_model = "m1-large";
    c.reply_status = ReplyStatus::done;
    c.reply = "Done.\nAll of it.";
    c.reply_compact = "Done.";
    c.route = CaptureRoute::relay;
    // Must differ from route, or a writer that mixed up the two keys would still match the
    // expected text.
    c.client_route = CaptureRoute::direct;
    c.received_at = "2026-01-31T09:05:00.100Z";
    c.dispatched_at = "2026-01-31T09:05:04.000Z";
    c.queued = true;
    c.reply_read = true;
    c.typed = false;
    c.steered_into = "c0";
    c.unheard = true;
    c.cut_short = true;
    return c;
}

// Shows two kinds of unset field. Keys such as endedAt, reply and route are written as null, while
// model, resolvedModel, steeredInto, unheard and cutShort are left out altogether. Other tests
// embed this string in lists and threads, and one row cuts off its last character, so it must end
// with the closing brace and nothing after it.
const std::string bare_capture_text =
    R"({"id":"c1","conversationId":"c1","device":"Apple Watch","startedAt":"2026-01-31T09:05:00.000Z",)"
    R"("endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":null,)"
    R"("audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":null,)"
    R"("replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":null,)"
    R"("receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":false})";

} // namespace

// The rows start from the bare or the full capture and vary little, so a failing row points at the
// field that was changed. The list rows also show that a capture inside an array is written just
// as it is on its own.
TEST(WireCapture, KeysInOrderWithNullsOmissionsAndTrueOnlyFlags) {
    Capture typed = bare_capture();
    typed.typed = true;
    // A whole number is the telling case here: 2.0 must be written as 2.0 and not as 2, so a
    // reader sees a decimal number whatever the value.
    typed.audio_seconds = 2.0;
    Capture steered = bare_capture();
    // Steered_into alone is set, so the expected text can be built from the bare one: drop its
    // closing brace, then append ,"steeredInto":"c0"}. That works only because the key comes after
    // typed, the last key always present.
    steered.steered_into = "c0";
    Capture invalid_text = bare_capture();
    // The byte 0xFF can't occur in valid UTF-8. Writing must still succeed, with that single byte
    // turned into one U+FFFD replacement character and the "a" before it kept.
    invalid_text.partial = "a\xff";

    expect_all({
        {"nothing set", write(bare_capture()), bare_capture_text},
        {"everything set", write(full_capture()),
         R"({"id":"c1","conversationId":"t1","device":"Apple Watch","startedAt":"2026-01-31T09:05:00.000Z",)"
         R"("endedAt":"2026-01-31T09:05:03.000Z","status":"done","partial":"Café \"now\"",)"
         R"("transcript":"Café \"now\"","rawTranscript":"cafe now","audioSeconds":1.5,"audioBytes":48000,)"
         R"("hasAudio":true,"destination":"hermes","destinationRef":"s-9","model":"m1",)"
         R"("resolvedModel":"m1-large","replyStatus":"done","reply":"Done.\nAll of it.","replyCompact":"Done.",)"
         R"("route":"relay","clientRoute":"direct","receivedAt":"2026-01-31T09:05:00.100Z",)"
         R"("dispatchedAt":"2026-01-31T09:05:04.000Z","queued":true,"replyRead":true,"typed":false,)"
         R"("steeredInto":"c0","unheard":true,"cutShort":true})"},
        {"whole seconds keep their decimal point", write(typed),
         R"({"id":"c1","conversationId":"c1","device":"Apple Watch","startedAt":"2026-01-31T09:05:00.000Z",)"
         R"("endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":null,)"
         R"("audioSeconds":2.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":null,)"
         R"("replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":null,)"
         R"("receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":true})"},
        {"steered into ends the record", write(steered),
         bare_capture_text.substr(0, bare_capture_text.size() - 1) + R"(,"steeredInto":"c0"})"},
        {"invalid UTF-8 is replaced, not refused", write(invalid_text),
         R"({"id":"c1","conversationId":"c1","device":"Apple Watch","startedAt":"2026-01-31T09:05:00.000Z",)"
         R"("endedAt":null,"status":"recording","partial":"a�","transcript":null,"rawTranscript":null,)"
         R"("audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":null,)"
         R"("replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":null,)"
         R"("receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":false})"},
        {"a list of captures", write(std::vector<Capture>{bare_capture()}), "[" + bare_capture_text + "]"},
        {"an empty list", write(std::vector<Capture>{}), "[]"},
    });
}

// A thread writes all its keys even when they are empty: title as "", destination as null,
// captures as []. A ConversationChange differs: both flags are always there, but title appears
// only when it has been set.
TEST(WireConversation, ThreadsAndTheirChanges) {
    Conversation empty{.id = "t1", .title = "", .updated_at = "2026-01-31T09:05:00.000Z"};
    // Holds one bare capture, so the expected text can splice in bare_capture_text and prove that
    // nesting doesn't alter a capture's form.
    Conversation full{.id = "c1",
                      .title = "Groceries",
                      .updated_at = "2026-01-31T09:05:00.000Z",
                      .destination = "claude",
                      .destination_ref = "r1",
                      .archived = true,
                      .captures = {bare_capture()}};
    expect_all({
        {"empty thread", write(empty),
         R"({"id":"t1","title":"","updatedAt":"2026-01-31T09:05:00.000Z","destination":null,)"
         R"("destinationRef":null,"archived":false,"captures":[]})"},
        {"full thread", write(full),
         R"({"id":"c1","title":"Groceries","updatedAt":"2026-01-31T09:05:00.000Z","destination":"claude",)"
         R"("destinationRef":"r1","archived":true,"captures":[)" +
             bare_capture_text + "]}"},
        {"list of threads", write(std::vector<Conversation>{empty}),
         R"([{"id":"t1","title":"","updatedAt":"2026-01-31T09:05:00.000Z","destination":null,)"
         R"("destinationRef":null,"archived":false,"captures":[]}])"},
        {"archived only", write(ConversationChange{.id = "t1", .archived = true}),
         R"({"id":"t1","archived":true,"deleted":false})"},
        {"deleted with a title", write(ConversationChange{.id = "t1", .deleted = true, .title = "Old"}),
         R"({"id":"t1","archived":false,"deleted":true,"title":"Old"})"},
    });
}

namespace {

// Only the choices vary between callers; the remaining values are fixed to match pending_text. The
// empty conversation_title is deliberate test data: it must be written as "" and not dropped.
PendingApproval pending(std::vector<ApprovalChoice> choices) {
    return PendingApproval{.id = "a1",
                           .capture_id = "c1",
                           .conversation_id = "t1",
                           .conversation_title = "",
                           .what = "rm -rf build",
                           .is_command = true,
                           .reason = "Deletes files",
                           .recent = {"Reading", "Thinking"},
                           .choices = std::move(choices),
                           .risky = true,
                           .asked_at = "2026-01-31T09:05:00.000Z",
                           .expires_at = "2026-01-31T09:15:00.000Z"};
}

// Matches pending() called with once and deny, in that order. The two must be edited together,
// since the activity and approval tests both splice this text into larger ones.
const std::string pending_text =
    R"({"id":"a1","captureId":"c1","conversationId":"t1","conversationTitle":"","what":"rm -rf build",)"
    R"("isCommand":true,"reason":"Deletes files","recent":["Reading","Thinking"],"choices":["once","deny"],)"
    R"("risky":true,"askedAt":"2026-01-31T09:05:00.000Z","expiresAt":"2026-01-31T09:15:00.000Z"})";

// An answer made by timeout: by is empty and timed_out is true. Designated initialisers must
// follow the order of the struct's members, and that order is not the written one: capture_id and
// conversation_id come last here but straight after id in the JSON.
ApprovalDecision decision() {
    return ApprovalDecision{.id = "a1",
                            .choice = ApprovalChoice::deny,
                            .by = "",
                            .timed_out = true,
                            .at = "2026-01-31T09:15:00.000Z",
                            .what = "rm -rf build",
                            .capture_id = "c1",
                            .conversation_id = "t1"};
}

const std::string decision_text =
    R"({"id":"a1","captureId":"c1","conversationId":"t1","choice":"deny","by":"","timedOut":true,)"
    R"("at":"2026-01-31T09:15:00.000Z","what":"rm -rf build"})";

} // namespace

// Both kinds of step share kind, text and status; a kept step adds at in the same flat object,
// with no nested step inside it.
TEST(WireActivity, StepsTurnsAndLiveActivity) {
    const KeptStep kept{StepKind::tool, "Ran tests", StepStatus::failed, "2026-01-31T09:05:01.000Z"};
    // Approval and decision stay unset, and then their keys are omitted instead of being written
    // as null, which leaves reply as the last key.
    AgentActivity live{.capture_id = "c1",
                       .conversation_id = "t1",
                       .steps = {{StepKind::note, "Thinking", StepStatus::running}},
                       .reply = ""};
    // Works on a copy, so the row for live still sees an activity without approval or decision.
    // Setting both on the copy fixes their order as well: approval first, then decision, both
    // after reply.
    AgentActivity asking = live;
    asking.approval = pending({ApprovalChoice::once, ApprovalChoice::deny});
    asking.decision = decision();

    expect_all({
        {"live step", write(ActivityStep{StepKind::tool, "ls", StepStatus::done}),
         R"({"kind":"tool","text":"ls","status":"done"})"},
        {"kept step is flat", write(kept),
         R"({"kind":"tool","text":"Ran tests","status":"failed","at":"2026-01-31T09:05:01.000Z"})"},
        {"turn", write(TurnActivity{{kept}, "Half"}),
         R"({"steps":[{"kind":"tool","text":"Ran tests","status":"failed","at":"2026-01-31T09:05:01.000Z"}],)"
         R"("reply":"Half"})"},
        {"empty turn", write(TurnActivity{}), R"({"steps":[],"reply":""})"},
        {"live activity ends with its reply", write(live),
         R"({"captureId":"c1","conversationId":"t1","steps":[{"kind":"note","text":"Thinking",)"
         R"("status":"running"}],"reply":""})"},
        {"live activity with approval and decision", write(asking),
         R"({"captureId":"c1","conversationId":"t1","steps":[{"kind":"note","text":"Thinking",)"
         R"("status":"running"}],"reply":"","approval":)" +
             pending_text + R"(,"decision":)" + decision_text + "}"},
    });
}

// Checks that the wrappers add one key, "approvals" or "decision", around a record whose own text
// is unchanged. With nothing pending, the list is still written, as [].
TEST(WireApprovals, RecordsAndWrappers) {
    PendingApproval no_choices = pending({});
    // Emptied along with the choices, so that one row shows both lists written as [] instead of
    // being left out or set to null.
    no_choices.recent.clear();
    expect_all({
        {"pending", write(pending({ApprovalChoice::once, ApprovalChoice::deny})), pending_text},
        {"no choices is an empty array", write(no_choices),
         R"({"id":"a1","captureId":"c1","conversationId":"t1","conversationTitle":"","what":"rm -rf build",)"
         R"("isCommand":true,"reason":"Deletes files","recent":[],"choices":[],)"
         R"("risky":true,"askedAt":"2026-01-31T09:05:00.000Z","expiresAt":"2026-01-31T09:15:00.000Z"})"},
        {"decision", write(decision()), decision_text},
        {"approvals", write(Approvals{{pending({ApprovalChoice::once, ApprovalChoice::deny})}}),
         R"({"approvals":[)" + pending_text + "]}"},
        {"no approvals", write(Approvals{}), R"({"approvals":[]})"},
        {"answered", write(ApprovalAnswered{decision()}), R"({"decision":)" + decision_text + "}"},
    });
}

TEST(WireUsage, DaysAndCounts) {
    // Two counts, so the row also shows that they are written in the order they are stored, with
    // no sorting by metric or key.
    const UsageDay day{"2026-01-31",
                       {{UsageMetric::recording_seconds, "relay", 12}, {UsageMetric::clients, "watch", 1}}};
    expect_all({
        {"count", write(UsageCount{UsageMetric::send_failures, "direct", 3}),
         R"({"metric":"send_failures","key":"direct","count":3})"},
        {"day", write(day),
         R"({"day":"2026-01-31","counts":[{"metric":"recording_seconds","key":"relay","count":12},)"
         R"({"metric":"clients","key":"watch","count":1}]})"},
        {"response", write(UsageResponse{{UsageDay{"2026-02-01", {}}}}),
         R"({"days":[{"day":"2026-02-01","counts":[]}]})"},
        {"no days", write(UsageResponse{}), R"({"days":[]})"},
    });
}

// Unset optional fields follow different rules by type: a SpeechStatus leaves out model, phase,
// fraction, totalBytes or error when it has none, while a DestinationInfo without a url writes
// null. An ack of -1 shows that the number is signed.
TEST(WireStatus, ChunksSpeechAndDestinations) {
    // The total of 18446744073709551615 is the largest unsigned 64-bit value. It survives only if
    // it is kept and written as an integer; passing it through a double would round it up to
    // 18446744073709551616.
    expect_all({
        {"chunk", write(ChunkResponse{4, "hello"}), R"({"ack":4,"partial":"hello"})"},
        {"nothing stored yet", write(ChunkResponse{-1, ""}), R"({"ack":-1,"partial":""})"},
        {"ready model", write(SpeechStatus{.state = SpeechState::ready, .model = "en-us"}),
         R"({"state":"ready","model":"en-us"})"},
        {"loading with everything",
         write(SpeechStatus{.state = SpeechState::loading,
                            .model = "en-us",
                            .phase = SpeechPhase::downloading,
                            .fraction = 0.25,
                            .total_bytes = 18446744073709551615ull,
                            .error = "x"}),
         R"({"state":"loading","model":"en-us","phase":"downloading","fraction":0.25,)"
         R"("totalBytes":18446744073709551615,"error":"x"})"},
        {"stopped", write(SpeechStatus{.state = SpeechState::stopped, .error = "helper exited"}),
         R"({"state":"stopped","error":"helper exited"})"},
        {"destination without url",
         write(DestinationInfo{.id = "echo", .name = "Echo", .configured = true, .detail = "Test agent"}),
         R"({"id":"echo","name":"Echo","configured":true,"reachable":false,"url":null,"detail":"Test agent"})"},
        {"destinations",
         write(std::vector<DestinationInfo>{{"hermes", "Hermes", false, true, "http://127.0.0.1:8642", ""}}),
         R"([{"id":"hermes","name":"Hermes","configured":false,"reachable":true,)"
         R"("url":"http://127.0.0.1:8642","detail":""}])"},
    });
}

namespace {

// Walks the word list by index and turns each index into an enum value, so it relies on the
// enumerators counting up from 0 in the order of the list. A word listed twice can't read back as
// two different values, so one of them would fail.
template <WordEnum E> void expect_words_round_trip() {
    for (std::size_t i = 0; i < Words<E>::list.size(); ++i) {
        const auto value = static_cast<E>(i);
        EXPECT_EQ(parse<E>(to_string(value)), value) << to_string(value);
    }
}

} // namespace

// Each enum needs its own call here, so a new word enum has to be added by hand to be covered.
TEST(WireWords, EveryWordReadsBackAndNothingElseDoes) {
    expect_words_round_trip<CaptureStatus>();
    expect_words_round_trip<ReplyStatus>();
    expect_words_round_trip<CaptureRoute>();
    expect_words_round_trip<ApprovalChoice>();
    expect_words_round_trip<StepKind>();
    expect_words_round_trip<StepStatus>();
    expect_words_round_trip<UsageMetric>();
    expect_words_round_trip<SpeechState>();
    expect_words_round_trip<SpeechPhase>();
    expect_words_round_trip<ArchiveFilter>();

    // Spelled-out words are needed besides the round trip: two words swapped in a list would still
    // read back to the value they came from, but would change the wire form.
    EXPECT_EQ(to_string(ReplyStatus::waiting), "waiting");
    EXPECT_EQ(to_string(UsageMetric::transcription_failures), "transcription_failures");
    EXPECT_EQ(to_string(CaptureStatus::discarded), "discarded");
    // Parsing takes exact words only: no change of case, no trimming of spaces, and an empty text
    // gives nullopt instead of some default value.
    for (const char* text : {"Done", "held", "", " done", "done ", "DONE"}) {
        EXPECT_EQ(parse<ReplyStatus>(text), std::nullopt) << text;
    }
    EXPECT_EQ(parse<CaptureRoute>("Relay"), std::nullopt);
    EXPECT_EQ(parse<UsageMetric>("recording-seconds"), std::nullopt);
}

// A turn is kept if it has at least one step, or if its reply is to be kept and isn't blank.
// Otherwise the result is nullopt.
TEST(TurnActivityKept, WhatOfATurnIsKept) {
    const KeptStep step{StepKind::note, "Looked", StepStatus::done, "2026-01-31T09:05:01.000Z"};
    struct Case {
        const char* name;
        TurnActivity activity;
        // When false, the reply is replaced by "" and can't count as a reason to keep the turn: no
        // steps with "ok" gives nullopt, while one step with "ok" gives the step and an empty
        // reply.
        bool keep_reply;
        std::optional<TurnActivity> kept;
    };
    // Blankness covers Unicode spaces, as the no-break space plus newline shows. It only decides
    // whether a turn without steps is kept and never trims what is stored: " ok " comes back with
    // both its spaces.
    const Case cases[] = {
        {"no steps, blank reply", {{}, "  "}, true, std::nullopt},
        {"no steps, reply kept", {{}, "ok"}, true, TurnActivity{{}, "ok"}},
        {"no steps, reply not kept", {{}, "ok"}, false, std::nullopt},
        {"no steps, Unicode blank reply", {{}, "\u00a0\n"}, true, std::nullopt},
        {"a step, reply not kept", {{step}, "ok"}, false, TurnActivity{{step}, ""}},
        {"a step, reply kept untrimmed", {{step}, " ok "}, true, TurnActivity{{step}, " ok "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TurnActivity::kept(c.activity, c.keep_reply), c.kept) << c.name;
    }
}

// Reading is lenient about key order and unknown keys, in the turn and in its steps alike, but
// strict about the rest: a missing, repeated or null field, an unknown word or trailing text
// refuses the whole turn.
TEST(TurnActivityRead, StoredFormsAndRefusals) {
    const KeptStep step{StepKind::tool, "ls", StepStatus::done, "2026-01-31T09:05:01.000Z"};
    // Must be the written form of step above, because the array row splices it in and expects that
    // same step back.
    const std::string step_text =
        R"({"kind":"tool","text":"ls","status":"done","at":"2026-01-31T09:05:01.000Z"})";
    struct Case {
        const char* name;
        std::string text;
        std::optional<TurnActivity> read; // none: refused
    };
    // A turn may also come as a two-element array of steps and then reply, so [[...],"ok"] is read
    // while arrays of one or three elements are refused. That form is for the turn alone: a step
    // given as an array is refused.
    const Case cases[] = {
        {"as written", write(TurnActivity{{step}, "ok"}), TurnActivity{{step}, "ok"}},
        {"unknown key skipped", R"({"steps":[],"reply":"r","more":[1,{"x":2}]})", TurnActivity{{}, "r"}},
        {"keys in any order",
         R"({"reply":"","steps":[{"at":"t","status":"running","text":"a","kind":"note"}]})",
         TurnActivity{{{StepKind::note, "a", StepStatus::running, "t"}}, ""}},
        {"unknown step key skipped",
         R"({"steps":[{"kind":"tool","text":"ls","status":"done","at":"2026-01-31T09:05:01.000Z","id":3}],)"
         R"("reply":""})",
         TurnActivity{{step}, ""}},
        {"array form", "[[" + step_text + R"(],"ok"])", TurnActivity{{step}, "ok"}},
        {"no reply", R"({"steps":[]})", std::nullopt},
        {"no steps", R"({"reply":""})", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"repeated reply", R"({"steps":[],"reply":"a","reply":"b"})", std::nullopt},
        {"repeated step key",
         R"({"steps":[{"kind":"tool","kind":"note","text":"","status":"done","at":""}],)"
         R"("reply":""})",
         std::nullopt},
        {"step without at", R"({"steps":[{"kind":"tool","text":"","status":"done"}],"reply":""})",
         std::nullopt},
        {"capital kind", R"({"steps":[{"kind":"Tool","text":"","status":"done","at":""}],"reply":""})",
         std::nullopt},
        {"unknown status", R"({"steps":[{"kind":"tool","text":"","status":"ok","at":""}],"reply":""})",
         std::nullopt},
        {"step as an array", R"({"steps":[["tool","","done",""]],"reply":""})", std::nullopt},
        {"array of one", "[[]]", std::nullopt},
        {"array of three", R"([[],"",""])", std::nullopt},
        {"null reply", R"({"steps":[],"reply":null})", std::nullopt},
        {"trailing text", R"({"steps":[],"reply":""} x)", std::nullopt},
        {"not JSON", "", std::nullopt},
        {"a string", R"("steps")", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = TurnActivity::read(c.text);
        if (c.read) {
            // The error text goes into the failure message so an unexpected refusal explains
            // itself; error() is asked for only when there is no value.
            EXPECT_EQ(read, *c.read) << c.name << ": " << (read ? "" : read.error());
        } else {
            // Any refusal will do here, whatever its message; the checks after the loop pin the
            // wording for two of them.
            EXPECT_FALSE(read) << c.name;
        }
    }
    // Pins the exact message, backquotes around the field name included, so rewording it or
    // changing how the reader reports errors fails here.
    EXPECT_EQ(TurnActivity::read(R"({"steps":[],"reply":"a","reply":"b"})").error(),
              "duplicate field `reply`");
    EXPECT_EQ(TurnActivity::read(R"({"steps":[]})").error(), "missing field `reply`");
}
