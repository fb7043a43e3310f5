// Thread commands read from a message's words, the context a thread's captures give, and whether a saved
// command draft still fits its thread.

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "server/agents/digest.hpp"
#include "server/handoff/commands/authorization.hpp"
#include "server/handoff/commands/command.hpp"
#include "server/handoff/commands/context.hpp"
#include "server/handoff/commands/intent_checks.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_server::handoff;
using namespace varnel_server::handoff::commands;
namespace wire = varnel_server::wire;

// Flattens a parsed command into one comparable string, so that a table of phrases can be checked
// with plain equality. Kinds that carry a value append it after a colon, as in "project:2". The
// last branch takes whatever alternative is not named above it, so a new command kind would show
// up here as "unsupported" until it gets its own branch.
std::string described(const std::optional<Command>& read) {
    if (!read) {
        return "none";
    }
    return std::visit(
        [](const auto& command) -> std::string {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, command_kind::Begin>) {
                return "begin";
            } else if constexpr (std::is_same_v<C, command_kind::Start>) {
                return "start:" + command.request.inline_task;
            } else if constexpr (std::is_same_v<C, command_kind::Clarify>) {
                return "clarify";
            } else if constexpr (std::is_same_v<C, command_kind::Question>) {
                return "question";
            } else if constexpr (std::is_same_v<C, command_kind::ChooseTarget>) {
                return "target:" + command.name;
            } else if constexpr (std::is_same_v<C, command_kind::ChooseProject>) {
                return "project:" + command.choice;
            } else if constexpr (std::is_same_v<C, command_kind::Confirm>) {
                return "confirm";
            } else if constexpr (std::is_same_v<C, command_kind::Cancel>) {
                return "cancel";
            } else {
                return "unsupported";
            }
        },
        *read);
}

// The table pins the normal form. Case is ignored and one closing mark is tolerated, but extra
// words such as "please" or a second mark in "hand off. ." make the phrase no command. Chosen
// names come out in lower case with runs of white space folded, so "Big\tGame." gives "big game",
// and a spoken "T three" becomes "t3". The task of a start request keeps its own case and
// punctuation.
TEST(ThreadCommand, ReadsEachPhraseAndChoiceInNormalForm) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Hand off to T3 Code.", "begin"},
        {"HAND OFF", "begin"},
        {"handoff!", "begin"},
        {"hand off to T three code", "begin"},
        {"hand off to t 3 code", "begin"},
        {"/handoff t3", "begin"},
        {"Start a thread in T3 Code", "begin"},
        {"Hand off to T3 Code please", "none"},
        {"please hand off", "none"},
        {"hand it off", "none"},
        {"hand off. .", "none"},
        {"Confirm the T3 handoff!", "confirm"},
        {"cancel T3 handoff", "cancel"},
        {"Hand off to Codex", "unsupported"},
        {"/handoff claude", "unsupported"},
        {"hand this off to Claude Code", "unsupported"},
        {"Use handoff project 2", "project:2"},
        {"use handoff project", "none"},
        {"use t3 project", "none"},
        {"use t3 project Acme API", "project:acme api"},
        {"Choose handoff project  Big\tGame.", "project:big game"},
        {"choose handoff target Home T3", "target:home t3"},
        {"use handoff target T three box", "target:t3 box"},
        {"choose handoff target", "none"},
        {"Fix the crash. Launch this task in T3 and start work now.", "start:Fix the crash."},
        {"Maybe launch this task in T3 and start work now", "clarify"},
        {"Launch this task in Codex and start work now", "none"},
        {"", "none"},
        {" \n ", "none"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(described(command(message)), expected) << message;
    }
}

// The mark counts wherever it stands, as "what?now" shows. Confirming or choosing turns into a
// question, while beginning, cancelling, an unsupported target and a request for clarification
// keep their kind. Words that were no command stay none.
TEST(ThreadCommand, AQuestionMarkTurnsAnAuthorizingCommandIntoAQuestion) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"confirm T3 handoff?", "question"},
        {"use handoff project 2?", "question"},
        {"use handoff project what?now", "question"},
        {"choose handoff target home?", "question"},
        {"Cancel handoff?", "cancel"},
        {"handoff?", "begin"},
        {"hand off to codex?", "unsupported"},
        {"Maybe launch this task in T3 and start work now?", "clarify"},
        {"what?", "none"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(described(command(message)), expected) << message;
    }
}

// The fields are filled one after the other on the same capture, so each step shows which of them
// wins: nothing set gives empty text, the cleaned transcript serves alone, and the raw one takes
// over as soon as it is there.
TEST(ThreadCommand, ReadsTheRawTranscriptBeforeTheCleanedOne) {
    wire::Capture capture;
    EXPECT_EQ(command_text(capture), "");
    capture.transcript = "Hand off to T3 Code.";
    EXPECT_EQ(command_text(capture), "Hand off to T3 Code.");
    capture.raw_transcript = "hand off to t three code";
    EXPECT_EQ(command_text(capture), "hand off to t three code");
}

// Builds a finished message of thread "t", the id that thread_of also uses. The reply status
// follows from whether a reply was given, so the reply has to be set before the status and the
// compact reply are derived from it.
wire::Capture message(std::string id, std::string transcript,
                      std::optional<std::string> reply = std::nullopt) {
    wire::Capture capture;
    capture.id = std::move(id);
    capture.conversation_id = "t";
    capture.status = wire::CaptureStatus::done;
    capture.transcript = std::move(transcript);
    capture.reply = std::move(reply);
    capture.reply_status = capture.reply ? wire::ReplyStatus::done : wire::ReplyStatus::none;
    capture.destination = "hermes";
    capture.reply_compact = capture.reply;
    return capture;
}

// Builds an answered command. The words go into both transcripts, copied for the first and moved
// only for the second, so the two calls can't be swapped. The "handoff" destination is what sets
// it apart from an ordinary message.
wire::Capture handoff_command(std::string id, std::string words) {
    wire::Capture capture = message(std::move(id), words, "Prepared.");
    capture.raw_transcript = std::move(words);
    capture.destination = "handoff";
    capture.destination_ref = "ref";
    return capture;
}

// The filter hands back a capture to keep, possibly rewritten, or nothing to drop it. Fingerprints
// and agent digests both rest on this choice, so a change here affects when drafts go stale as
// well as what agents read.
TEST(ContextCapture, LeavesOutDraftsAndCommandsButKeepsAStartRequestsTask) {
    EXPECT_EQ(context_capture(message("a", "Hello", "Hi")), message("a", "Hello", "Hi"));
    wire::Capture no_destination = message("a", "Hello");
    no_destination.destination.reset();
    EXPECT_EQ(context_capture(no_destination), no_destination);

    // Only the reply status differs from an ordinary message, which shows that a draft is dropped
    // for that status and not for its words.
    wire::Capture held = message("a", "Hello");
    held.reply_status = wire::ReplyStatus::draft;
    EXPECT_FALSE(context_capture(held));
    EXPECT_FALSE(context_capture(handoff_command("b", "cancel handoff")));

    const wire::Capture request =
        handoff_command("c", "Fix the crash. Launch this task in T3 and start work now.");
    // The expected result is the request with its launch wording cut off. The id, thread and
    // capture status stay, while the raw transcript, destination and reply are cleared, because
    // they belong to the command and not to the task.
    wire::Capture task = request;
    task.transcript = "Fix the crash.";
    task.raw_transcript.reset();
    task.destination.reset();
    task.destination_ref.reset();
    task.reply.reset();
    task.reply_compact.reset();
    task.reply_status = wire::ReplyStatus::none;
    EXPECT_EQ(context_capture(request), task);

    // A start request whose capture did not finish contributes nothing, even though its words
    // still hold a task. The same goes for one that has launch wording but no task in front of it.
    wire::Capture unfinished = request;
    unfinished.status = wire::CaptureStatus::failed;
    EXPECT_FALSE(context_capture(unfinished));
    EXPECT_FALSE(context_capture(handoff_command("d", "Launch this task in T3 and start work now.")));
}

// Hashes the expected text directly, so the fingerprint tests pin the exact bytes that are
// digested and not merely that two fingerprints agree.
std::string sha256_hex(std::string_view bytes) {
    return varnel::encoding::hex(
        varnel::crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// The digested text is compact JSON: one array per capture holding id, transcript, reply, capture
// status and reply status, in that order. A missing value is written as null, and quotes are
// escaped. Any change to this layout changes the fingerprint of every saved draft.
TEST(ContextFingerprint, DigestsEachCapturesFiveValues) {
    EXPECT_EQ(fingerprint({}), sha256_hex("[]"));
    wire::Capture untranscribed = message("b", "");
    untranscribed.transcript.reset();
    untranscribed.status = wire::CaptureStatus::finalizing;
    EXPECT_EQ(fingerprint({message("a", "Hi \"you\"", "Yes"), untranscribed}),
              sha256_hex(R"([["a","Hi \"you\"","Yes","done","done"],["b",null,null,"finalizing","none"]])"));
    // Fields outside the five do not count.
    wire::Capture moved = message("a", "Hi \"you\"", "Yes");
    moved.started_at = "2026-01-01T00:00:00.000Z";
    moved.reply_read = true;
    EXPECT_EQ(fingerprint({moved, untranscribed}),
              fingerprint({message("a", "Hi \"you\"", "Yes"), untranscribed}));
}

// Wraps captures in a thread with the id "t", which matches both the captures' conversation id and
// the request id used by the intents below.
wire::Conversation thread_of(std::vector<wire::Capture> captures) {
    wire::Conversation thread;
    thread.id = "t";
    thread.captures = std::move(captures);
    return thread;
}

// The draft stores a fingerprint of the thread as its context filter sees it. Commands are
// filtered out before digesting, so choosing a project after the draft was made leaves it valid,
// while anything said or answered in the thread does not.
TEST(IntentCurrent, GoesStaleWithANewMessageButNotWithAnotherCommand) {
    const std::vector<wire::Capture> before{message("a", "Fix the login", "On it"),
                                            handoff_command("b", "hand off to T3 Code")};
    const Intent intent{.request = {.request_id = "t", .title = "Fix the login", .prompt = "Brief"},
                        .source_fingerprint = context_fingerprint(thread_of(before))};
    EXPECT_TRUE(intent_current(thread_of(before), intent));

    auto with_command = before;
    with_command.push_back(handoff_command("c", "use handoff project 1"));
    EXPECT_TRUE(intent_current(thread_of(with_command), intent));

    auto with_message = before;
    with_message.push_back(message("c", "Also the logout"));
    EXPECT_FALSE(intent_current(thread_of(with_message), intent));

    // No capture is added here. The changed reply is one of the digested values, so it alone makes
    // the draft stale.
    auto answered = before;
    answered[0].reply = "Done already";
    EXPECT_FALSE(intent_current(thread_of(answered), intent));
}

// A draft born from a start request is tied to that request as well as to the thread's
// fingerprint. Both must hold for it to stay current.
TEST(IntentCurrent, AStartDraftNeedsItsRequestStandingWithAPendingOrDoneReply) {
    const wire::Capture request =
        handoff_command("b", "Fix the crash. Launch this task in T3 and start work now.");
    // The fingerprint is taken from the same captures that are later checked, so in the failing
    // cases below it matches and can't be the cause. What refuses them is the state of the
    // recorded request.
    const auto intent_for = [](const std::vector<wire::Capture>& captures, const wire::Capture& original) {
        return Intent{.request = {.request_id = "t", .title = "x", .prompt = "y"},
                      .source_fingerprint = context_fingerprint(thread_of(captures)),
                      .start = start::StartState{.original = start::from_capture(original),
                                                 .inline_task = "Fix the crash."}};
    };
    const std::vector<wire::Capture> captures{message("a", "Hello"), request};
    EXPECT_TRUE(intent_current(thread_of(captures), intent_for(captures, request)));

    auto failed = captures;
    failed[1].reply_status = wire::ReplyStatus::failed;
    EXPECT_FALSE(intent_current(thread_of(failed), intent_for(failed, request)));

    // The raw transcript is left alone, so the command text read from the capture is still the old
    // one. Changing the cleaned transcript is enough for the capture to differ from the recorded
    // original.
    auto retranscribed = captures;
    retranscribed[1].transcript = "Fix the crash! Launch this task in T3 and start work now.";
    EXPECT_FALSE(intent_current(thread_of(retranscribed), intent_for(retranscribed, request)));
}

// Each refusal below changes one thing from a case that is allowed, so a failure points to the
// condition that broke.
TEST(AuthorizesCapture, AConfirmationAlwaysAndAStartRequestOnlyForItsOwnWorkModeRequest) {
    const Request request{.request_id = "t",
                          .project_id = "p",
                          .title = "Fix",
                          .prompt = "Brief",
                          .interaction_mode = InteractionMode::work};
    const wire::Capture start_request =
        handoff_command("b", "Fix the crash. Launch this task in T3 and start work now.");
    const wire::Capture choice = handoff_command("c", "use handoff project 2");
    // The original is the start request every time; only the capture recorded as the launch
    // varies. That lets a later choice, such as picking project 2, be the one that sets off the
    // work.
    const auto intent_launched_by = [&](const wire::Capture& launch) {
        return Intent{.request = request,
                      .start = start::StartState{.original = start::from_capture(start_request),
                                                 .launch = start::from_capture(launch)}};
    };
    // A spoken confirmation needs no saved draft. A start request without one is refused, since
    // there is nothing to show which request it was meant for.
    EXPECT_TRUE(start::authorizes_capture(handoff_command("x", "confirm T3 handoff"), request, std::nullopt));
    EXPECT_FALSE(start::authorizes_capture(start_request, request, std::nullopt));
    EXPECT_TRUE(start::authorizes_capture(start_request, request, intent_launched_by(start_request)));
    EXPECT_TRUE(start::authorizes_capture(choice, request, intent_launched_by(choice)));
    // Another capture than the recorded one, or the recorded one changed.
    EXPECT_FALSE(start::authorizes_capture(choice, request, intent_launched_by(start_request)));
    // The launch is recorded from the cancelled capture itself and its words are unchanged, so the
    // cancelled reply status is the one difference from the allowed case.
    wire::Capture cancelled = start_request;
    cancelled.reply_status = wire::ReplyStatus::cancelled;
    EXPECT_FALSE(start::authorizes_capture(cancelled, request, intent_launched_by(cancelled)));
    // Another request, a plan, or a draft that records no launch.
    Request plan = request;
    plan.interaction_mode.reset();
    EXPECT_FALSE(start::authorizes_capture(start_request, plan, intent_launched_by(start_request)));
    // The request has to equal the one in the draft. A different title is enough to refuse it, so
    // an earlier approval can't carry over to edited content.
    Request other = request;
    other.title = "Fix it";
    EXPECT_FALSE(start::authorizes_capture(start_request, other, intent_launched_by(start_request)));
    Intent unlaunched = intent_launched_by(start_request);
    // The start state remains, with its original, but without a recorded launch it authorizes
    // nothing.
    unlaunched.start->launch.reset();
    EXPECT_FALSE(start::authorizes_capture(start_request, request, unlaunched));
    // A recorded capture whose words are no start or choice.
    const wire::Capture begin = handoff_command("d", "hand off to T3 code");
    EXPECT_FALSE(start::authorizes_capture(begin, request, intent_launched_by(begin)));
}

// A message whose task repeats the launch wording so often that the request's expression backtracks over all
// of it: the search gives up at its bound and the message is no start-work request, although the same
// message with a short task is one.
TEST(ThreadCommand, AHostileMessageIsNoRequestOnceTheSearchReachesItsBound) {
    // The repeated phrase is 22 bytes and the fixed text around it 48, so the length grows in even
    // steps and can be aimed just under a limit.
    const auto message = [](std::size_t repeats) {
        std::string text = "Fix ";
        for (std::size_t i = 0; i < repeats; ++i) {
            text += "launch this in t3 and ";
        }
        return text + ". Launch this task in T3 and start work now.";
    };
    // Five repeats still parse, which shows that the repeated wording by itself is acceptable and
    // that length is what tips the next case.
    ASSERT_TRUE(start::parse(message(5)));
    // (65536 - 50) / 22 gives 2976 repeats, so the text is 2976 * 22 + 48 = 65520 bytes, 16 below
    // the 64 KiB checked on the next line.
    const std::string hostile = message((64 * 1024 - 50) / 22);
    ASSERT_LE(hostile.size(), 64u * 1024);
    EXPECT_FALSE(start::parse(hostile));
    const auto read = command(hostile);
    // The message may still be read as some other kind or as none. The rule is only that it must
    // not come out as an order to start work.
    EXPECT_FALSE(read && std::holds_alternative<command_kind::Start>(*read)) << described(read);
    EXPECT_FALSE(context_capture(handoff_command("h", hostile)));
}

// What an agent newly chosen for a thread is shown of it: no handoff command, and of a start-work request
// only its task.
TEST(ContextCapture, KeepsCommandsOutOfAnAgentsDigest) {
    // The digest is asked for on behalf of "d", whose own words "Next" are absent from the result.
    // Of the rest, "b" vanishes, and "c" shows its task with an empty assistant line because the
    // filter cleared its reply.
    const wire::Conversation thread =
        thread_of({message("a", "Fix the login", "Which page?"), handoff_command("b", "hand off to T3 Code"),
                   handoff_command("c", "Add a test. Launch this task in T3 and start work now."),
                   message("d", "Next")});
    EXPECT_EQ(varnel_server::agents::context_digest(thread, "d", context_capture),
              std::string(varnel_server::agents::digest_header) +
                  "\nUser: Fix the login\nAssistant: Which page?\n\nUser: Add a test.\nAssistant: \n");
}

} // namespace
