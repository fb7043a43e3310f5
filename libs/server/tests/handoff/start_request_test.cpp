// Start-work requests: the one sentence shape that prepares and launches at once, and every near miss.

#include "server/handoff/commands/authorization.hpp"
#include "server/handoff/commands/start_command.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_server::handoff;
using namespace varnel_server::handoff::commands::start;
namespace wire = varnel_server::wire;

// Flattens a parse result into one line, so that the tables can compare strings and a failure
// shows every part at once. A request for any T3 with neither task nor project reads "[] any
// project:-", and a refused message reads "none".
std::string described(const std::optional<StartCommand>& request) {
    if (!request) {
        return "none";
    }
    std::string target;
    if (std::holds_alternative<AnyTarget>(request->target)) {
        target = "any";
    } else if (std::holds_alternative<LocalTarget>(request->target)) {
        target = "local";
    } else {
        // The two other kinds are ruled out above, so std::get finds a name here; it would throw
        // if the target could be some further kind.
        target = "named:" + std::get<NamedTarget>(request->target).name;
    }
    return "[" + request->inline_task + "] " + target +
           " project:" + request->requested_project.value_or("-");
}

// The task keeps its case, punctuation and inner tab, while target and project names come out in
// lower case with runs of spaces joined: "Big   Game" becomes "big game". "On my Mac" gives the
// local target, while "using Studio" and "on laptop" give named ones.
TEST(StartRequest, ReadsTheTaskTheTargetAndTheProject) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Fix the login redirect. Launch this task in T3 Code and start work now.",
         "[Fix the login redirect.] any project:-"},
        {"Launch this task in T3 on my Mac and start work now", "[] local project:-"},
        {"Build a settings page. Please launch this in Home T3 for project Acme, and then start working "
         "right "
         "away!",
         "[Build a settings page.] named:home t3 project:acme"},
        {"Add dark mode. Launch this task in T3 using Studio and get started now.",
         "[Add dark mode.] named:studio project:-"},
        {"Add dark mode. Launch this task in T3 code on laptop and get started now.",
         "[Add dark mode.] named:laptop project:-"},
        {"Launch this task in T three and start work now", "[] any project:-"},
        {"Fix the crash. Please launch this task in T3 and start work now.",
         "[Fix the crash.] any project:-"},
        {"  LET'S BUILD a game!  launch the task to t3 code in project Big   Game and begin work "
         "immediately!!  ",
         "[LET'S BUILD a game!] any project:big game"},
        {"I need to fix the\tbuild. Launch this on t3 code on my mac and get started on the work right away",
         "[I need to fix the\tbuild.] local project:-"},
        {"Launch this in t3,, and start the work now", "[] any project:-"},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(described(parse(message)), expected) << message;
    }
}

// Each entry breaks one part of the shape: a question mark, even with spaces after it, a
// quotation, a hedge, a second task sentence, words after the request, or another destination.
// Position matters too: "Fix the crash!!" is refused, while the table above accepts "!!" at the
// very end.
TEST(StartRequest, RefusesEveryMessageThatAsksQuotesHedgesOrStraysFromTheShape) {
    const std::string_view refused[] = {
        "Launch this task in T3 and start work now?",
        "Launch this task in T3 and start work now ?  ",
        "Fix \"it\". Launch this task in T3 and start work now.",
        "Fix \u201cit\u201d. Launch this task in T3 and start work now.",
        "> Launch this task in T3 and start work now.",
        "Fix `main`. Launch this task in T3 and start work now.",
        "Don't launch this task in T3 and start work now",
        "Don\u2019t launch this task in T3 and start work now",
        "Maybe launch this task in T3 and start work now",
        "Build it. Launch this task in T3 and start work now, but not yet",
        "The page is broken. Fix it. Launch this task in T3 and start work now.",
        "Please fix the crash. Launch this task in T3 and start work now.",
        "Fix the crash!! Launch this task in T3 and start work now.",
        "Fix the crash Launch this task in T3 and start work now.",
        "Fix the crash, today. Launch this task in T3 and start work now.",
        "Launch this task in Codex and start work now",
        "Launch this task in T3 and start work tomorrow",
        "Launch this task in T3 and start work now. Thanks",
        "launch this task in t30 and start work now",
        "",
    };
    for (const std::string_view message : refused) {
        EXPECT_EQ(described(parse(message)), "none") << message;
    }
}

// Separates refused messages that deserve an explanation from those that are not about starting
// work in T3. A message with two launch clauses counts if either one goes to T3, so Codex first
// and t3 second gives true. A t3 that is only the project name after Codex gives false, and so
// does "start work later".
TEST(StartRequest, NeedsClarificationForAnAttemptAtT3ThatWasNotAccepted) {
    const std::pair<std::string_view, bool> cases[] = {
        {"Don't launch this task in T3 and start work now", true},
        {"Maybe launch this task in T3 and start work now", true},
        {"The page is broken. Fix it. Launch this task in T3 and start work now.", true},
        {"Launch this task in Codex and start work now", false},
        {"Launch this in Codex and start work now, then launch this in t3 and begin work right away", true},
        {"Launch this task in T3 for project Acme T3 and start work now?", true},
        {"Launch this task in Codex for project t3 and start work now", false},
        {"launch this task in t3 and start work later", false},
        {"hand off to t3 code", false},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(needs_clarification(message), expected) << message;
    }
}

// What follows "for project" or "in project" is left out of the test, so "codex for project t3" is
// not T3. The name must also stand as a whole word, which "t3x" does not.
TEST(StartRequest, TellsT3DestinationsByTheWordBeforeAnyProject) {
    EXPECT_TRUE(is_t3_destination("Home T3"));
    EXPECT_TRUE(is_t3_destination("T three for project x"));
    EXPECT_FALSE(is_t3_destination("codex for project t3"));
    EXPECT_FALSE(is_t3_destination("codex in project t3"));
    EXPECT_FALSE(is_t3_destination("t3x"));
}

TEST(StartRequest, MatchesTargetsByKind) {
    // The third id equals the first name apart from case. The name "home t3" therefore finds two
    // entries, one by name and one by id, and a caller has to expect more than one match.
    const std::vector<Identity> identities{
        {.id = "a", .name = "Home T3", .endpoint = "http://127.0.0.1:1", .local_mac = true},
        {.id = "b", .name = "Studio", .endpoint = "https://studio.example", .local_mac = false},
        {.id = "home t3", .name = "Other", .endpoint = std::nullopt, .local_mac = true}};
    // Joins the matched ids in the order returned, each with a comma after it, so the order of the
    // matches is checked along with their number.
    const auto ids = [&](const StartTarget& target) {
        std::string out;
        for (const Identity& identity : target_matches(target, identities)) {
            out += identity.id + ",";
        }
        return out;
    };
    EXPECT_EQ(ids(AnyTarget{}), "a,b,home t3,");
    EXPECT_EQ(ids(LocalTarget{}), "a,home t3,");
    EXPECT_EQ(ids(NamedTarget{"home t3"}), "a,home t3,");
    EXPECT_EQ(ids(NamedTarget{"studio"}), "b,");
    // The trailing space is not trimmed during matching, so "b " does not find the id "b".
    EXPECT_EQ(ids(NamedTarget{"b "}), "");
}

// Positions count from 1, as in the lists shown to the user: "2" is the second project, and "3" is
// past the end and gives nothing. Names match without regard to case, so "acme" finds Acme.
TEST(StartRequest, ChoosesAProjectByPositionOrName) {
    const std::vector<Project> projects{{.id = "p1", .name = "Acme", .workspace_root = "/a"},
                                        {.id = "p2", .name = "Web", .workspace_root = "/w"}};
    EXPECT_EQ(project_choice("2", projects)->id, "p2");
    EXPECT_EQ(project_choice("acme", projects)->id, "p1");
    EXPECT_FALSE(project_choice("3", projects));
}

// A command as it stands while being carried out: transcribed, marked for handoff, and its reply
// still pending. The two transcripts differ in case on purpose, so mixing one up with the other
// would show.
wire::Capture command_capture() {
    wire::Capture capture;
    capture.id = "c1";
    capture.status = wire::CaptureStatus::done;
    capture.transcript = "Launch this task in T3 and start work now.";
    capture.raw_transcript = "launch this task in t3 and start work now";
    capture.destination = "handoff";
    capture.reply_status = wire::ReplyStatus::pending;
    return capture;
}

TEST(StartAuthorization, StandsOnlyWhileTheCaptureIsUnchanged) {
    const Authorization recorded = from_capture(command_capture());
    EXPECT_EQ(recorded.capture_id, "c1");
    EXPECT_EQ(recorded.raw_transcript, command_capture().raw_transcript);
    // Applies one change to a fresh copy, so each case below differs from the recorded capture in
    // a single field.
    const auto with = [](auto change) {
        wire::Capture capture = command_capture();
        change(capture);
        return capture;
    };
    // Id, either transcript, status and destination each end the authorization, even if only the
    // final full stop becomes an exclamation mark. The reply status does not count here: a failed
    // reply still matches, and current_for_recovery() is where it is judged.
    const std::pair<wire::Capture, bool> cases[] = {
        {command_capture(), true},
        {with([](wire::Capture& c) { c.id = "c2"; }), false},
        {with([](wire::Capture& c) { c.transcript = "Launch this task in T3 and start work now!"; }), false},
        {with([](wire::Capture& c) { c.raw_transcript.reset(); }), false},
        {with([](wire::Capture& c) { c.status = wire::CaptureStatus::failed; }), false},
        {with([](wire::Capture& c) { c.destination = "hermes"; }), false},
        {with([](wire::Capture& c) { c.destination.reset(); }), false},
        {with([](wire::Capture& c) { c.reply_status = wire::ReplyStatus::failed; }), true},
    };
    for (const auto& [capture, expected] : cases) {
        EXPECT_EQ(same_capture(recorded, capture), expected) << wire::write(capture);
    }
}

// A missing transcript is recorded as empty text, and that must not act as a wildcard. The record
// matches neither the capture it was made from nor the same capture with its words filled in.
TEST(StartAuthorization, FromACaptureWithoutTranscriptNeverStands) {
    wire::Capture capture = command_capture();
    capture.transcript.reset();
    const Authorization recorded = from_capture(capture);
    EXPECT_EQ(recorded.transcript, "");
    EXPECT_FALSE(same_capture(recorded, capture));
    EXPECT_FALSE(same_capture(recorded, command_capture()));
}

TEST(StartAuthorization, RecoversFromARestartOnlyWithTheRestartReply) {
    const Authorization recorded = from_capture(command_capture());
    // Another capture with the same words but a different id comes first, so the right one has to
    // be found by id and not by text or position.
    const auto thread_with = [](wire::ReplyStatus status, std::optional<std::string> reply) {
        wire::Conversation thread;
        wire::Capture other = command_capture();
        other.id = "c0";
        thread.captures.push_back(other);
        wire::Capture capture = command_capture();
        capture.reply_status = status;
        capture.reply = std::move(reply);
        thread.captures.push_back(capture);
        return thread;
    };
    // A pending or done reply leaves the authorization standing. A failed one does so only with
    // the exact text of a server restart, since that failure says nothing about the request
    // itself; a timeout or a cancel ends it.
    EXPECT_TRUE(current_for_recovery(recorded, thread_with(wire::ReplyStatus::pending, std::nullopt)));
    EXPECT_TRUE(current_for_recovery(recorded, thread_with(wire::ReplyStatus::done, "Launched.")));
    EXPECT_TRUE(
        current_for_recovery(recorded, thread_with(wire::ReplyStatus::failed,
                                                   "[error] server restarted before the reply arrived")));
    EXPECT_FALSE(current_for_recovery(recorded, thread_with(wire::ReplyStatus::failed, "[error] timed out")));
    EXPECT_FALSE(current_for_recovery(recorded, thread_with(wire::ReplyStatus::cancelled, std::nullopt)));
    // A thread that does not hold the recorded capture gives nothing to compare with, and the
    // answer is no.
    EXPECT_FALSE(current_for_recovery(recorded, wire::Conversation{}));
}

} // namespace
