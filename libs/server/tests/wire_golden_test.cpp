// The bytes of every record the server writes, each kind with every field filled and with its absent, null
// and false variants, fixed as literal texts: any change to how a record is written shows here as a
// difference of one whole text.

#include "server/agents/catalog.hpp"
#include "server/http/routes/answers.hpp"
#include "server/wire.hpp"

#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace varnel_server::wire;
namespace routes = varnel_server::http::routes;
namespace agents = varnel_server::agents;

namespace {

// One produced record: the label and the text the writer gave for it. written() fills a vector of
// these, and the test pairs each with the golden entry at the same index, so the label is there to
// show which record is meant and to reveal when the two lists have slipped against each other.
struct Written {
    std::string name;
    std::string text;
};

// The common starting point for the capture entries: four identifying texts, with everything else
// left at its default. The loops and single cases below copy it and change one or two fields, so a
// golden text differs from the "capture, bare" one just where the changed field is written.
Capture bare_capture() {
    Capture c;
    c.id = "c1";
    c.conversation_id = "t1";
    c.device = "watch";
    c.started_at = "2026-03-01T10:00:00.000Z";
    return c;
}

// Fills each remaining field on top of bare_capture(). The optional keys model, resolvedModel,
// steeredInto, unheard and cutShort appear in the text only because they are set here; in the bare
// capture they are missing altogether, whereas unset fields such as endedAt or reply are written
// as null. Assignment order does not matter to the output, since the writer settles the order of
// the keys.
Capture full_capture() {
    Capture c = bare_capture();
    c.ended_at = "2026-03-01T10:00:05.000Z";
    c.status = CaptureStatus::finalizing;
    c.partial = "tab\there \"quoted\" back\\slash \x01 caf\u00e9 \U0001F600";
    c.transcript = "Hello there.";
    c.raw_transcript = "hello there";
    // 0.1 has no exact binary value; the text must still read 0.1 and not a longer run of digits.
    c.audio_seconds = 0.1;
    c.audio_bytes = -7;
    c.has_audio = true;
    c.destination = "claude";
    c.destination_ref = "ref-1";
    c.model = "opus";
    c.resolved_model = "opus-4";
    c.reply_status = ReplyStatus::waiting;
    c.reply = "line one\nline two";
    c.reply_compact = "line one";
    c.route = CaptureRoute::direct;
    c.client_route = CaptureRoute::relay;
    c.received_at = "2026-03-01T10:00:00.010Z";
    c.dispatched_at = "2026-03-01T10:00:06.000Z";
    c.queued = true;
    c.reply_read = true;
    c.typed = true;
    c.steered_into = "c2";
    c.unheard = true;
    c.cut_short = true;
    return c;
}

// Builds an approval with each key filled, used alone, in a list and inside an activity.
// Designated initializers must follow the order in which the struct declares its members, so
// moving a member there breaks this code at compile time rather than silently shifting values. The
// empty second entry of recent must survive as "" in the array, and the choices come out in the
// order given here.
PendingApproval full_approval() {
    return PendingApproval{.id = "a1",
                           .capture_id = "c1",
                           .conversation_id = "t1",
                           .conversation_title = "Build",
                           .what = "make clean",
                           .is_command = true,
                           .reason = "Removes files",
                           .recent = {"Read Makefile", ""},
                           .choices = {ApprovalChoice::once, ApprovalChoice::session, ApprovalChoice::always,
                                       ApprovalChoice::deny},
                           .risky = true,
                           .asked_at = "2026-03-01T10:00:01.000Z",
                           .expires_at = "2026-03-01T10:10:01.000Z"};
}

// Gives the same decision with a different choice each time, so the decision texts differ in one
// word. The struct takes capture_id and conversation_id last, yet they are written directly after
// id: the order of keys belongs to the writer, not to the declaration.
ApprovalDecision full_decision(ApprovalChoice choice) {
    return ApprovalDecision{.id = "a1",
                            .choice = choice,
                            .by = "desktop",
                            .timed_out = false,
                            .at = "2026-03-01T10:00:02.000Z",
                            .what = "make clean",
                            .capture_id = "c1",
                            .conversation_id = "t1"};
}

// Produces the texts in the order of the golden table, entry for entry. There is no lookup by
// name, so a new case must be put at the same position in both lists; a case added to one alone
// fails the count check, and two cases swapped in one fail the name check. Where a case sits in a
// loop, the loop's length comes from the word list of the enum, not from a number kept here.
std::vector<Written> written() {
    std::vector<Written> out;
    const auto add = [&](std::string name, std::string text) {
        out.push_back({std::move(name), std::move(text)});
    };

    // A default-made capture fixes the defaults themselves: empty strings for the plain texts,
    // null for the unset ones, 0.0 rather than 0 for the seconds, status "recording" and reply
    // status "none".
    add("capture, nothing set", write(Capture{}));
    add("capture, bare", write(bare_capture()));
    add("capture, full", write(full_capture()));
    // Runs through the words of the enum by index. This needs enumerators that count from zero
    // without gaps in the order of the list: index 1 is cast to the second status and must be
    // written as "finalizing". A word added to the list makes one more entry, so the count check
    // fails until the golden table has a text for it.
    for (std::size_t i = 0; i < Words<CaptureStatus>::list.size(); ++i) {
        Capture c = bare_capture();
        c.status = static_cast<CaptureStatus>(i);
        add("capture status " + std::to_string(i), write(c));
    }
    // The same walk over the eight reply words, from "none" at 0 to "waiting" at 7. The words
    // "done" and "failed" occur in both enums; here only replyStatus changes while status stays
    // "recording", which shows that the two keys are not mixed up.
    for (std::size_t i = 0; i < Words<ReplyStatus>::list.size(); ++i) {
        Capture c = bare_capture();
        c.reply_status = static_cast<ReplyStatus>(i);
        add("reply status " + std::to_string(i), write(c));
    }
    Capture numbers = bare_capture();
    // Small values go out in exponent form with a two-digit exponent, 1e-07, not as 0.0000001.
    numbers.audio_seconds = 1e-7;
    // This is 2^53 + 1, the first whole number a double cannot hold. Were the count passed through
    // a double on its way to the text, it would come out as 9007199254740992.
    numbers.audio_bytes = 9007199254740993;
    add("capture, small and large numbers", write(numbers));
    Capture whole = bare_capture();
    // A whole number of seconds keeps its ".0", and its eight digits do not tip it into exponent
    // form.
    whole.audio_seconds = 12345678.0;
    add("capture, whole seconds", write(whole));
    Capture invalid = bare_capture();
    // 0xc3 opens a two-byte character but 0x28, an ordinary "(", cannot continue it. The writer
    // replaces 0xc3 alone with U+FFFD and keeps the bracket; the lone 0xff becomes one more
    // U+FFFD. So broken input neither throws nor eats the valid bytes after it.
    invalid.partial = "bad \xc3\x28 and \xff";
    // These three bytes would encode the surrogate U+D800, which UTF-8 forbids. Each byte is
    // replaced on its own, giving three U+FFFD and not one.
    invalid.transcript = "\xed\xa0\x80";
    add("capture, invalid UTF-8", write(invalid));
    Capture only_flags = bare_capture();
    // The optional flags are decided one by one: cutShort appears after typed although steeredInto
    // and unheard, which come between them in the full text, are left out.
    only_flags.cut_short = true;
    add("capture, cut short alone", write(only_flags));
    add("captures, empty", write(std::vector<Capture>{}));
    // Each capture in a list has the same text as when written alone, joined by a comma without a
    // space.
    add("captures, two", write(std::vector<Capture>{bare_capture(), full_capture()}));

    // With nothing set the two destination keys are null, but captures is an empty array, so a
    // reader can loop over it without a check for null.
    add("conversation, nothing set", write(Conversation{}));
    // Nests both captures, so the text must hold the bare and the full form unchanged inside the
    // object, with the bare one's nulls and missing keys intact.
    add("conversation, full", write(Conversation{.id = "t1",
                                                 .title = "Plans",
                                                 .updated_at = "2026-03-01T10:00:00.000Z",
                                                 .destination = "hermes",
                                                 .destination_ref = "s-1",
                                                 .archived = true,
                                                 .captures = {bare_capture(), full_capture()}}));
    add("conversations, empty", write(std::vector<Conversation>{}));
    add("conversations, two",
        write(std::vector<Conversation>{Conversation{.id = "t1"}, Conversation{.id = "t2"}}));
    // An unset title leaves its key out, while archived and deleted are written even when false.
    add("change, nothing set", write(ConversationChange{}));
    // The title here is set but empty, and it is written as "". Testing for emptiness instead of
    // presence in the writer would drop the key, and a change to an empty title would look like no
    // change of title.
    add("change, full",
        write(ConversationChange{.id = "t1", .archived = true, .deleted = true, .title = ""}));

    // Crosses both kinds with the three statuses, which gives six steps and, with the kept form of
    // each, twelve entries. The label joins the two indexes: "step 12" is kind 1 with status 2, a
    // failed note, and not a twelfth step. The labels stay unambiguous as long as each list has at
    // most ten words.
    for (std::size_t k = 0; k < Words<StepKind>::list.size(); ++k) {
        for (std::size_t s = 0; s < Words<StepStatus>::list.size(); ++s) {
            const ActivityStep step{static_cast<StepKind>(k), "step", static_cast<StepStatus>(s)};
            add("step " + std::to_string(k) + std::to_string(s), write(step));
            // The kept form takes over the three values of the step and adds a time, so its text
            // is that of the step plus a closing "at" key.
            add("kept step " + std::to_string(k) + std::to_string(s),
                write(KeptStep{step.kind, step.text, step.status, "2026-03-01T10:00:03.000Z"}));
        }
    }
    // The default kind is "note", which has index 1 in the word list, so a step left unset does
    // not have the kind of step 00.
    add("step, nothing set", write(ActivityStep{}));
    add("kept step, nothing set", write(KeptStep{}));
    add("turn, nothing set", write(TurnActivity{}));
    add("turn, full", write(TurnActivity{{KeptStep{StepKind::tool, "ls", StepStatus::done, "a"},
                                          KeptStep{StepKind::note, "", StepStatus::running, ""}},
                                         "Reply \u2014 kept"}));

    // With neither approval nor decision set, both keys are missing rather than null, unlike the
    // unset fields of a capture such as endedAt.
    add("activity, nothing set", write(AgentActivity{}));
    // Holds both optional parts at once, each written exactly as it is when it stands alone. The
    // steps here are of the plain form without a time, in contrast to those of a turn.
    add("activity, full", write(AgentActivity{.capture_id = "c1",
                                              .conversation_id = "t1",
                                              .steps = {{StepKind::tool, "ls", StepStatus::running},
                                                        {StepKind::note, "n", StepStatus::failed}},
                                              .reply = "so far",
                                              .approval = full_approval(),
                                              .decision = full_decision(ApprovalChoice::always)}));
    // A decision can come without an approval. The outer conversationId stays empty though the
    // decision carries "t1": nothing is copied from the nested record to the one around it.
    add("activity, decision only",
        write(AgentActivity{.capture_id = "c1", .decision = full_decision(ApprovalChoice::deny)}));
    // recent and choices are empty arrays here, and all other keys are present with empty or false
    // values; an approval has no key that drops out.
    add("approval, nothing set", write(PendingApproval{}));
    add("approval, full", write(full_approval()));
    // Covers the four choices by index, from "once" at 0 to "deny" at 3, under the same need for
    // gapless enumerators as the status loops.
    for (std::size_t i = 0; i < Words<ApprovalChoice>::list.size(); ++i) {
        add("decision " + std::to_string(i), write(full_decision(static_cast<ApprovalChoice>(i))));
    }
    // The default choice is "deny", the last word of the list, so a decision that nobody filled in
    // refuses. Without that default in the struct, value initialization would give index 0,
    // "once", and this text would change.
    add("decision, nothing set", write(ApprovalDecision{}));
    ApprovalDecision timed_out = full_decision(ApprovalChoice::deny);
    // Nobody decided in this case, so by is emptied; its key must stay in the text as "" beside
    // timedOut true.
    timed_out.by.clear();
    timed_out.timed_out = true;
    add("decision, timed out", write(timed_out));
    // The list is wrapped in an object under "approvals", unlike the captures and conversations,
    // whose lists are written as bare arrays.
    add("approvals, none", write(Approvals{}));
    // The outer braces make the record and the inner ones its list. The second element is an unset
    // approval, which shows that an empty record is written in full and not skipped.
    add("approvals, two", write(Approvals{{full_approval(), PendingApproval{}}}));
    add("answered", write(ApprovalAnswered{full_decision(ApprovalChoice::session)}));

    // Seven metrics give the counts -3 to 3, so negative, zero and positive numbers are all
    // written. i is cast to a signed type before 3 is taken away; in unsigned arithmetic 0 - 3
    // would wrap round to a huge value.
    for (std::size_t i = 0; i < Words<UsageMetric>::list.size(); ++i) {
        add("usage count " + std::to_string(i),
            write(UsageCount{static_cast<UsageMetric>(i), "key", static_cast<std::int64_t>(i) - 3}));
    }
    add("usage count, nothing set", write(UsageCount{}));
    add("usage day, nothing set", write(UsageDay{}));
    add("usage day, full",
        write(
            UsageDay{"2026-03-01", {{UsageMetric::messages, "typed", 2}, {UsageMetric::sends, "relay", 5}}}));
    add("usage, none", write(UsageResponse{}));
    // A day without counts is still written, with an empty array; leaving out quiet days would be
    // a change of format.
    add("usage, two days", write(UsageResponse{{UsageDay{"2026-03-01", {}},
                                                UsageDay{"2026-03-02", {{UsageMetric::clients, "w", 1}}}}}));

    add("chunk, nothing set", write(ChunkResponse{}));
    // The largest signed 64-bit number must come out digit for digit. As a double it would round
    // up to 9223372036854775808, one beyond the range of the type.
    add("chunk, full", write(ChunkResponse{9223372036854775807, "partial \"text\""}));

    // state is the one key written here: model, phase, fraction, totalBytes and error drop out
    // while unset, with no null in their place.
    add("speech, nothing set", write(SpeechStatus{}));
    for (std::size_t i = 0; i < Words<SpeechState>::list.size(); ++i) {
        add("speech state " + std::to_string(i), write(SpeechStatus{.state = static_cast<SpeechState>(i)}));
    }
    // Fills each optional member, some with values that look like nothing: totalBytes 0 and error
    // "" are set and so must be written. A writer that tested the value instead of its presence
    // would lose them. Just the phase word differs between the two texts.
    for (std::size_t i = 0; i < Words<SpeechPhase>::list.size(); ++i) {
        add("speech full " + std::to_string(i), write(SpeechStatus{.state = SpeechState::loading,
                                                                   .model = "en-us",
                                                                   .phase = static_cast<SpeechPhase>(i),
                                                                   .fraction = 1.0,
                                                                   .total_bytes = 0,
                                                                   .error = ""}));
    }
    // Each optional key is dropped or kept by itself: fraction appears without the phase and the
    // total that go with it in the full text.
    add("speech, fraction only", write(SpeechStatus{.state = SpeechState::loading, .fraction = 0.333}));

    // Here an unset member becomes null, "url":null, and does not drop out as the speech keys do,
    // so evening out the two styles would change the format.
    add("destination, nothing set", write(DestinationInfo{}));
    add("destination, full", write(DestinationInfo{.id = "hermes",
                                                   .name = "Hermes",
                                                   .configured = true,
                                                   .reachable = true,
                                                   .url = "http://127.0.0.1:8642/v1",
                                                   .detail = "Ready"}));
    add("destinations, empty", write(std::vector<DestinationInfo>{}));
    // Puts the two forms of url side by side: unset gives null for the first, set but empty gives
    // "" for the second.
    add("destinations, two", write(std::vector<DestinationInfo>{DestinationInfo{.id = "echo"},
                                                                DestinationInfo{.id = "x", .url = ""}}));

    // The records of the HTTP routes have a write() of their own in the routes namespace, hence
    // the qualified calls. Done has just "ok":true in its text.
    add("answer done", routes::write(routes::Done{}));
    // The capture is nested under "capture" and, unlike the other answers here, no ok key stands
    // beside it.
    add("answer sent, bare", routes::write(routes::Sent{bare_capture()}));
    add("answer sent, full", routes::write(routes::Sent{full_capture()}));
    add("answer renamed", routes::write(routes::Renamed{"New \"title\""}));
    add("answer renamed, empty", routes::write(routes::Renamed{}));
    add("answer marked, none", routes::write(routes::MarkedRead{}));
    add("answer marked, two", routes::write(routes::MarkedRead{{"c1", "c2"}}));

    add("agent settings, nothing set", write(agents::Settings{}));
    // Choosing no agent is different from having chosen nothing: Selection::none() is written as
    // agent "none", the unset selection above as "".
    add("agent settings, none available",
        write(agents::Settings{
            .selection = agents::Selection::none(), .automatic = true, .agents = {}, .context = ""}));
    // Each nested level has an awkward entry: a model with an empty id, an agent without models,
    // and an agent left wholly unset, and each is written with all its keys. The byte 0xff in a
    // model name becomes U+FFFD, as in a capture, and the space after it keeps the letter A from
    // being read as part of the hex escape.
    add("agent settings, full",
        write(agents::Settings{
            .selection = {"claude", "opus \"4\""},
            .automatic = false,
            .agents = {{"hermes", "Hermes", true, "Ready", {{"", "Default"}, {"lab::a", "Lab \xff A"}}},
                       {"claude", "Claude Code", false, "not found on PATH", {}},
                       {}},
            .context = "line one\nline two"}));
    return out;
}

// The expected side of the comparison, as plain pointers to literals that live as long as the
// program. The texts are raw strings, so a backslash in them is a real character of the JSON: \n
// is two characters there, not a line break. Neighbouring pieces are joined when compiled, and a
// piece may end in the middle of a word or a time, so a search for a whole key or value can miss
// it.
struct Golden {
    const char* name;
    const char* text;
};

// clang-format off
const Golden golden[] = {
        {"capture, nothing set",
         R"j({"id":"","conversationId":"","device":"","startedAt":"","endedAt":null,"status":)j"
         R"j("recording","partial":"","transcript":null,"rawTranscript":null,"audioSeconds":0.0,)j"
         R"j("audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":null,"replyStatus":)j"
         R"j("none","reply":null,"replyCompact":null,"route":null,"clientRoute":null,"receivedAt":)j"
         R"j(null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":false})j"},
        {"capture, bare",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"capture, full",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":"2026-03-01T10:00:05.000Z","status":"finalizing","partial":"tab\there \"quoted\" back\\slash \u0001 café 😀",)j"
         R"j("transcript":"Hello there.","rawTranscript":"hello there","audioSeconds":0.1,"audioBytes":)j"
         R"j(-7,"hasAudio":true,"destination":"claude","destinationRef":"ref-1","model":"opus",)j"
         R"j("resolvedModel":"opus-4","replyStatus":"waiting","reply":"line one\nline two","replyCompact":)j"
         R"j("line one","route":"direct","clientRoute":"relay","receivedAt":"2026-03-01T10:00:)j"
         R"j(00.010Z","dispatchedAt":"2026-03-01T10:00:06.000Z","queued":true,"replyRead":true,)j"
         R"j("typed":true,"steeredInto":"c2","unheard":true,"cutShort":true})j"},
        {"capture status 0",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"capture status 1",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"finalizing","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"capture status 2",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"done","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"capture status 3",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"failed","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"capture status 4",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"discarded","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 0",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 1",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"draft","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 2",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"pending","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 3",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"done","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 4",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"failed","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 5",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"cancelled","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 6",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"steered","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"reply status 7",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"waiting","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false})j"},
        {"capture, small and large numbers",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":1e-07,"audioBytes":9007199254740993,"hasAudio":false,"destination":)j"
         R"j(null,"destinationRef":null,"replyStatus":"none","reply":null,"replyCompact":null,)j"
         R"j("route":null,"clientRoute":null,"receivedAt":null,"dispatchedAt":null,"queued":false,)j"
         R"j("replyRead":false,"typed":false})j"},
        {"capture, whole seconds",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":12345678.0,"audioBytes":0,"hasAudio":false,"destination":null,)j"
         R"j("destinationRef":null,"replyStatus":"none","reply":null,"replyCompact":null,"route":)j"
         R"j(null,"clientRoute":null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":)j"
         R"j(false,"typed":false})j"},
        {"capture, invalid UTF-8",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"bad �( and �","transcript":)j"
         R"j("���","rawTranscript":null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,)j"
         R"j("destination":null,"destinationRef":null,"replyStatus":"none","reply":null,"replyCompact":)j"
         R"j(null,"route":null,"clientRoute":null,"receivedAt":null,"dispatchedAt":null,"queued":)j"
         R"j(false,"replyRead":false,"typed":false})j"},
        {"capture, cut short alone",
         R"j({"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false,"cutShort":true})j"},
        {"captures, empty",
         R"j([])j"},
        {"captures, two",
         R"j([{"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:)j"
         R"j(00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false},{"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:)j"
         R"j(00:00.000Z","endedAt":"2026-03-01T10:00:05.000Z","status":"finalizing","partial":)j"
         R"j("tab\there \"quoted\" back\\slash \u0001 café 😀","transcript":"Hello there.",)j"
         R"j("rawTranscript":"hello there","audioSeconds":0.1,"audioBytes":-7,"hasAudio":true,)j"
         R"j("destination":"claude","destinationRef":"ref-1","model":"opus","resolvedModel":"opus-4",)j"
         R"j("replyStatus":"waiting","reply":"line one\nline two","replyCompact":"line one","route":)j"
         R"j("direct","clientRoute":"relay","receivedAt":"2026-03-01T10:00:00.010Z","dispatchedAt":)j"
         R"j("2026-03-01T10:00:06.000Z","queued":true,"replyRead":true,"typed":true,"steeredInto":)j"
         R"j("c2","unheard":true,"cutShort":true}])j"},
        {"conversation, nothing set",
         R"j({"id":"","title":"","updatedAt":"","destination":null,"destinationRef":null,"archived":)j"
         R"j(false,"captures":[]})j"},
        {"conversation, full",
         R"j({"id":"t1","title":"Plans","updatedAt":"2026-03-01T10:00:00.000Z","destination":)j"
         R"j("hermes","destinationRef":"s-1","archived":true,"captures":[{"id":"c1","conversationId":)j"
         R"j("t1","device":"watch","startedAt":"2026-03-01T10:00:00.000Z","endedAt":null,"status":)j"
         R"j("recording","partial":"","transcript":null,"rawTranscript":null,"audioSeconds":0.0,)j"
         R"j("audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":null,"replyStatus":)j"
         R"j("none","reply":null,"replyCompact":null,"route":null,"clientRoute":null,"receivedAt":)j"
         R"j(null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":false},{"id":"c1",)j"
         R"j("conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:00:00.000Z","endedAt":)j"
         R"j("2026-03-01T10:00:05.000Z","status":"finalizing","partial":"tab\there \"quoted\" back\\slash \u0001 café 😀",)j"
         R"j("transcript":"Hello there.","rawTranscript":"hello there","audioSeconds":0.1,"audioBytes":)j"
         R"j(-7,"hasAudio":true,"destination":"claude","destinationRef":"ref-1","model":"opus",)j"
         R"j("resolvedModel":"opus-4","replyStatus":"waiting","reply":"line one\nline two","replyCompact":)j"
         R"j("line one","route":"direct","clientRoute":"relay","receivedAt":"2026-03-01T10:00:)j"
         R"j(00.010Z","dispatchedAt":"2026-03-01T10:00:06.000Z","queued":true,"replyRead":true,)j"
         R"j("typed":true,"steeredInto":"c2","unheard":true,"cutShort":true}]})j"},
        {"conversations, empty",
         R"j([])j"},
        {"conversations, two",
         R"j([{"id":"t1","title":"","updatedAt":"","destination":null,"destinationRef":null,"archived":)j"
         R"j(false,"captures":[]},{"id":"t2","title":"","updatedAt":"","destination":null,"destinationRef":)j"
         R"j(null,"archived":false,"captures":[]}])j"},
        {"change, nothing set",
         R"j({"id":"","archived":false,"deleted":false})j"},
        {"change, full",
         R"j({"id":"t1","archived":true,"deleted":true,"title":""})j"},
        {"step 00",
         R"j({"kind":"tool","text":"step","status":"running"})j"},
        {"kept step 00",
         R"j({"kind":"tool","text":"step","status":"running","at":"2026-03-01T10:00:03.000Z"})j"},
        {"step 01",
         R"j({"kind":"tool","text":"step","status":"done"})j"},
        {"kept step 01",
         R"j({"kind":"tool","text":"step","status":"done","at":"2026-03-01T10:00:03.000Z"})j"},
        {"step 02",
         R"j({"kind":"tool","text":"step","status":"failed"})j"},
        {"kept step 02",
         R"j({"kind":"tool","text":"step","status":"failed","at":"2026-03-01T10:00:03.000Z"})j"},
        {"step 10",
         R"j({"kind":"note","text":"step","status":"running"})j"},
        {"kept step 10",
         R"j({"kind":"note","text":"step","status":"running","at":"2026-03-01T10:00:03.000Z"})j"},
        {"step 11",
         R"j({"kind":"note","text":"step","status":"done"})j"},
        {"kept step 11",
         R"j({"kind":"note","text":"step","status":"done","at":"2026-03-01T10:00:03.000Z"})j"},
        {"step 12",
         R"j({"kind":"note","text":"step","status":"failed"})j"},
        {"kept step 12",
         R"j({"kind":"note","text":"step","status":"failed","at":"2026-03-01T10:00:03.000Z"})j"},
        {"step, nothing set",
         R"j({"kind":"note","text":"","status":"running"})j"},
        {"kept step, nothing set",
         R"j({"kind":"note","text":"","status":"running","at":""})j"},
        {"turn, nothing set",
         R"j({"steps":[],"reply":""})j"},
        {"turn, full",
         R"j({"steps":[{"kind":"tool","text":"ls","status":"done","at":"a"},{"kind":"note","text":)j"
         R"j("","status":"running","at":""}],"reply":"Reply — kept"})j"},
        {"activity, nothing set",
         R"j({"captureId":"","conversationId":"","steps":[],"reply":""})j"},
        {"activity, full",
         R"j({"captureId":"c1","conversationId":"t1","steps":[{"kind":"tool","text":"ls","status":)j"
         R"j("running"},{"kind":"note","text":"n","status":"failed"}],"reply":"so far","approval":)j"
         R"j({"id":"a1","captureId":"c1","conversationId":"t1","conversationTitle":"Build","what":)j"
         R"j("make clean","isCommand":true,"reason":"Removes files","recent":["Read Makefile",)j"
         R"j(""],"choices":["once","session","always","deny"],"risky":true,"askedAt":"2026-03-01T10:)j"
         R"j(00:01.000Z","expiresAt":"2026-03-01T10:10:01.000Z"},"decision":{"id":"a1","captureId":)j"
         R"j("c1","conversationId":"t1","choice":"always","by":"desktop","timedOut":false,"at":)j"
         R"j("2026-03-01T10:00:02.000Z","what":"make clean"}})j"},
        {"activity, decision only",
         R"j({"captureId":"c1","conversationId":"","steps":[],"reply":"","decision":{"id":"a1",)j"
         R"j("captureId":"c1","conversationId":"t1","choice":"deny","by":"desktop","timedOut":)j"
         R"j(false,"at":"2026-03-01T10:00:02.000Z","what":"make clean"}})j"},
        {"approval, nothing set",
         R"j({"id":"","captureId":"","conversationId":"","conversationTitle":"","what":"","isCommand":)j"
         R"j(false,"reason":"","recent":[],"choices":[],"risky":false,"askedAt":"","expiresAt":)j"
         R"j(""})j"},
        {"approval, full",
         R"j({"id":"a1","captureId":"c1","conversationId":"t1","conversationTitle":"Build","what":)j"
         R"j("make clean","isCommand":true,"reason":"Removes files","recent":["Read Makefile",)j"
         R"j(""],"choices":["once","session","always","deny"],"risky":true,"askedAt":"2026-03-01T10:)j"
         R"j(00:01.000Z","expiresAt":"2026-03-01T10:10:01.000Z"})j"},
        {"decision 0",
         R"j({"id":"a1","captureId":"c1","conversationId":"t1","choice":"once","by":"desktop",)j"
         R"j("timedOut":false,"at":"2026-03-01T10:00:02.000Z","what":"make clean"})j"},
        {"decision 1",
         R"j({"id":"a1","captureId":"c1","conversationId":"t1","choice":"session","by":"desktop",)j"
         R"j("timedOut":false,"at":"2026-03-01T10:00:02.000Z","what":"make clean"})j"},
        {"decision 2",
         R"j({"id":"a1","captureId":"c1","conversationId":"t1","choice":"always","by":"desktop",)j"
         R"j("timedOut":false,"at":"2026-03-01T10:00:02.000Z","what":"make clean"})j"},
        {"decision 3",
         R"j({"id":"a1","captureId":"c1","conversationId":"t1","choice":"deny","by":"desktop",)j"
         R"j("timedOut":false,"at":"2026-03-01T10:00:02.000Z","what":"make clean"})j"},
        {"decision, nothing set",
         R"j({"id":"","captureId":"","conversationId":"","choice":"deny","by":"","timedOut":false,)j"
         R"j("at":"","what":""})j"},
        {"decision, timed out",
         R"j({"id":"a1","captureId":"c1","conversationId":"t1","choice":"deny","by":"","timedOut":)j"
         R"j(true,"at":"2026-03-01T10:00:02.000Z","what":"make clean"})j"},
        {"approvals, none",
         R"j({"approvals":[]})j"},
        {"approvals, two",
         R"j({"approvals":[{"id":"a1","captureId":"c1","conversationId":"t1","conversationTitle":)j"
         R"j("Build","what":"make clean","isCommand":true,"reason":"Removes files","recent":["Read Makefile",)j"
         R"j(""],"choices":["once","session","always","deny"],"risky":true,"askedAt":"2026-03-01T10:)j"
         R"j(00:01.000Z","expiresAt":"2026-03-01T10:10:01.000Z"},{"id":"","captureId":"","conversationId":)j"
         R"j("","conversationTitle":"","what":"","isCommand":false,"reason":"","recent":[],"choices":)j"
         R"j([],"risky":false,"askedAt":"","expiresAt":""}]})j"},
        {"answered",
         R"j({"decision":{"id":"a1","captureId":"c1","conversationId":"t1","choice":"session",)j"
         R"j("by":"desktop","timedOut":false,"at":"2026-03-01T10:00:02.000Z","what":"make clean"}})j"},
        {"usage count 0",
         R"j({"metric":"recordings","key":"key","count":-3})j"},
        {"usage count 1",
         R"j({"metric":"recording_seconds","key":"key","count":-2})j"},
        {"usage count 2",
         R"j({"metric":"messages","key":"key","count":-1})j"},
        {"usage count 3",
         R"j({"metric":"sends","key":"key","count":0})j"},
        {"usage count 4",
         R"j({"metric":"send_failures","key":"key","count":1})j"},
        {"usage count 5",
         R"j({"metric":"transcription_failures","key":"key","count":2})j"},
        {"usage count 6",
         R"j({"metric":"clients","key":"key","count":3})j"},
        {"usage count, nothing set",
         R"j({"metric":"recordings","key":"","count":0})j"},
        {"usage day, nothing set",
         R"j({"day":"","counts":[]})j"},
        {"usage day, full",
         R"j({"day":"2026-03-01","counts":[{"metric":"messages","key":"typed","count":2},{"metric":)j"
         R"j("sends","key":"relay","count":5}]})j"},
        {"usage, none",
         R"j({"days":[]})j"},
        {"usage, two days",
         R"j({"days":[{"day":"2026-03-01","counts":[]},{"day":"2026-03-02","counts":[{"metric":)j"
         R"j("clients","key":"w","count":1}]}]})j"},
        {"chunk, nothing set",
         R"j({"ack":0,"partial":""})j"},
        {"chunk, full",
         R"j({"ack":9223372036854775807,"partial":"partial \"text\""})j"},
        {"speech, nothing set",
         R"j({"state":"loading"})j"},
        {"speech state 0",
         R"j({"state":"loading"})j"},
        {"speech state 1",
         R"j({"state":"ready"})j"},
        {"speech state 2",
         R"j({"state":"stopped"})j"},
        {"speech full 0",
         R"j({"state":"loading","model":"en-us","phase":"downloading","fraction":1.0,"totalBytes":)j"
         R"j(0,"error":""})j"},
        {"speech full 1",
         R"j({"state":"loading","model":"en-us","phase":"preparing","fraction":1.0,"totalBytes":)j"
         R"j(0,"error":""})j"},
        {"speech, fraction only",
         R"j({"state":"loading","fraction":0.333})j"},
        {"destination, nothing set",
         R"j({"id":"","name":"","configured":false,"reachable":false,"url":null,"detail":""})j"},
        {"destination, full",
         R"j({"id":"hermes","name":"Hermes","configured":true,"reachable":true,"url":"http://127.0.0.1:)j"
         R"j(8642/v1","detail":"Ready"})j"},
        {"destinations, empty",
         R"j([])j"},
        {"destinations, two",
         R"j([{"id":"echo","name":"","configured":false,"reachable":false,"url":null,"detail":)j"
         R"j(""},{"id":"x","name":"","configured":false,"reachable":false,"url":"","detail":""}])j"},
        {"answer done",
         R"j({"ok":true})j"},
        {"answer sent, bare",
         R"j({"capture":{"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:)j"
         R"j(00:00.000Z","endedAt":null,"status":"recording","partial":"","transcript":null,"rawTranscript":)j"
         R"j(null,"audioSeconds":0.0,"audioBytes":0,"hasAudio":false,"destination":null,"destinationRef":)j"
         R"j(null,"replyStatus":"none","reply":null,"replyCompact":null,"route":null,"clientRoute":)j"
         R"j(null,"receivedAt":null,"dispatchedAt":null,"queued":false,"replyRead":false,"typed":)j"
         R"j(false}})j"},
        {"answer sent, full",
         R"j({"capture":{"id":"c1","conversationId":"t1","device":"watch","startedAt":"2026-03-01T10:)j"
         R"j(00:00.000Z","endedAt":"2026-03-01T10:00:05.000Z","status":"finalizing","partial":)j"
         R"j("tab\there \"quoted\" back\\slash \u0001 café 😀","transcript":"Hello there.",)j"
         R"j("rawTranscript":"hello there","audioSeconds":0.1,"audioBytes":-7,"hasAudio":true,)j"
         R"j("destination":"claude","destinationRef":"ref-1","model":"opus","resolvedModel":"opus-4",)j"
         R"j("replyStatus":"waiting","reply":"line one\nline two","replyCompact":"line one","route":)j"
         R"j("direct","clientRoute":"relay","receivedAt":"2026-03-01T10:00:00.010Z","dispatchedAt":)j"
         R"j("2026-03-01T10:00:06.000Z","queued":true,"replyRead":true,"typed":true,"steeredInto":)j"
         R"j("c2","unheard":true,"cutShort":true}})j"},
        {"answer renamed",
         R"j({"ok":true,"title":"New \"title\""})j"},
        {"answer renamed, empty",
         R"j({"ok":true,"title":""})j"},
        {"answer marked, none",
         R"j({"ok":true,"changed":[]})j"},
        {"answer marked, two",
         R"j({"ok":true,"changed":["c1","c2"]})j"},
        {"agent settings, nothing set",
         R"j({"selection":{"agent":"","model":""},"automatic":false,"agents":[],"context":""})j"},
        {"agent settings, none available",
         R"j({"selection":{"agent":"none","model":""},"automatic":true,"agents":[],"context":""})j"},
        {"agent settings, full",
         R"j({"selection":{"agent":"claude","model":"opus \"4\""},"automatic":false,"agents":[{"id":"he)j"
         R"j(rmes","name":"Hermes","available":true,"detail":"Ready","models":[{"id":"","name":"Default)j"
         R"j("},{"id":"lab::a","name":"Lab � A"}]},{"id":"claude","name":"Claude Code","available":fals)j"
         R"j(e,"detail":"not found on PATH","models":[]},{"id":"","name":"","available":false,"detail":)j"
         R"j("","models":[]}],"context":"line one\nline two"})j"},
};
// clang-format on

} // namespace

// Walks both lists in step. The checks inside the loop do not stop the test, so one run lists each
// record that differs, which helps to tell a change in one kind from one that touches many.
TEST(WireGolden, EveryRecordKindIsWrittenByteForByteAsBefore) {
    const auto texts = written();
    // The loop below indexes both lists by the same i, so a mismatch in length must end the test
    // first: with more texts than golden entries it would read past the end of the table.
    ASSERT_EQ(texts.size(), std::size(golden));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A name that differs means the lists are out of step, and the text differences that
        // follow from there say little about the writer.
        EXPECT_EQ(texts[i].name, golden[i].name);
        EXPECT_EQ(texts[i].text, golden[i].text) << texts[i].name;
    }
}
