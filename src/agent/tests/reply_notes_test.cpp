// The notes the replies thread builds from the feed's captures and activities: their exact titles and texts,
// each reply and each approval request told once, outcomes only of requests it told of, and the memory's
// bound.

#include "agent/replies/reply_notes.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = varnel_desktop::api;
using varnel_desktop::agent::replies::Lookups;
using varnel_desktop::agent::replies::Notes;
using varnel_desktop::records::ApprovalNote;
using varnel_desktop::records::ReplyNote;

// A capture of thread th-1 with no reply text. Its device is "watch" because captures from
// "desktop" get no note, so a test of that must change the device itself.
api::Capture capture(std::string id, std::string status, std::optional<std::string> destination = "hermes") {
    api::Capture c;
    c.id = std::move(id);
    c.conversation_id = "th-1";
    c.device = "watch";
    c.destination = std::move(destination);
    c.reply_status = std::move(status);
    return c;
}

// A finished capture. Either form may be absent (nullopt), which is kept apart from a form that is
// there but empty.
api::Capture replied(std::string id, std::optional<std::string> compact, std::optional<std::string> reply) {
    auto c = capture(std::move(id), "done");
    c.reply_compact = std::move(compact);
    c.reply = std::move(reply);
    return c;
}

// An activity that carries a request and no decision. The default choices include "once", which
// matters for the category of the note.
api::AgentActivity asking(std::string capture_id, std::string request_id,
                          std::vector<api::Said<api::ApprovalChoice>> choices = {"once", "session", "always",
                                                                                 "deny"}) {
    api::AgentActivity a;
    a.capture_id = std::move(capture_id);
    a.conversation_id = "th-1";
    // The request takes its capture id from the activity, since the parameter has been moved from
    // by now.
    a.approval = api::PendingApproval{.id = std::move(request_id),
                                      .capture_id = a.capture_id,
                                      .conversation_id = "th-1",
                                      .conversation_title = "Tidy the build",
                                      .what = "rm -rf build",
                                      .is_command = true,
                                      .reason = "It deletes files",
                                      .recent = {},
                                      .choices = std::move(choices),
                                      .risky = false,
                                      .expires_at = "2026-12-17T10:10:00.000Z"};
    return a;
}

// An activity that carries a decision and no request. An empty `by` stands for a decision that
// names no device, and the outcome then ends without "from ...".
api::AgentActivity deciding(std::string capture_id, std::string request_id, std::string choice,
                            std::string by = "watch", bool timed_out = false) {
    api::AgentActivity a;
    a.capture_id = std::move(capture_id);
    a.conversation_id = "th-1";
    a.decision = api::ApprovalDecision{.id = std::move(request_id),
                                       .choice = std::move(choice),
                                       .by = std::move(by),
                                       .timed_out = timed_out,
                                       .at = "2026-12-17T10:01:00.000Z",
                                       .what = "rm -rf build"};
    return a;
}

// The note expected for an outcome. The outcome's words stand where the thread's title would be,
// and unlike a request's note it has no category and is quiet.
ReplyNote updated(std::string thread_title, std::string text, std::string request_id = "ap-1") {
    return {.thread_id = "th-1",
            .title = "Approval request updated",
            .thread_title = std::move(thread_title),
            .text = std::move(text),
            .approval = ApprovalNote{.id = std::move(request_id), .category = std::nullopt, .quiet = true}};
}

// Each test gets a fresh fixture, so what `notes_` remembers and both counters start empty. The
// lookups write to counters declared after `notes_`, which are set to zero only once it is built,
// so no lookup may run while it is being constructed.
class ReplyNotes : public ::testing::Test {
protected:
    Notes notes_{Lookups{
        .thread_title = [this](std::string_view id) -> std::optional<std::string> {
            ++title_lookups_;
            // Only th-1 has a title; another id stands for a thread that can't be found.
            return id == "th-1" ? std::optional<std::string>("Tidy the build") : std::nullopt;
        },
        .destination = [this](std::string_view id) -> std::optional<std::string> {
            ++destination_lookups_;
            // Only cap-codex is known here. The other captures must have been shown by the feed,
            // or their agent stays unknown.
            return id == "cap-codex" ? std::optional<std::string>("codex") : std::nullopt;
        },
    }};
    int title_lookups_ = 0;
    int destination_lookups_ = 0;
};

// The short form comes first, then a blank line and the full one. With a short form that is
// missing, empty or equal to the full one, the text is told once. A failure has no "Agent: "
// prefix: its text is the compact form alone, or empty without one.
TEST_F(ReplyNotes, ARepliesNoteHasTheAgentsNameAndTheShortAndFullForms) {
    struct Case {
        std::string name;
        api::Capture capture;
        std::string title;
        std::string text;
    };
    auto failed = capture("c7", "failed", "codex");
    failed.reply_compact = "Codex exited with status 1";
    const std::vector<Case> cases = {
        {"two forms", replied("c1", "Short.", "Short. And the rest."), "Hermes replied",
         "Hermes: Short.\n\nShort. And the rest."},
        {"no compact form", replied("c2", std::nullopt, "Only this."), "Hermes replied",
         "Hermes: Only this."},
        {"an empty compact form", replied("c3", "", "Only this."), "Hermes replied", "Hermes: Only this."},
        {"equal forms", replied("c4", "Same.", "Same."), "Hermes replied", "Hermes: Same."},
        {"no reply at all", replied("c5", std::nullopt, std::nullopt), "Hermes replied", "Hermes: "},
        {"no destination",
         [] {
             // The helper fills in "hermes", so the destination has to be taken away afterwards to
             // reach the fallback name "Agent".
             auto c = replied("c6", "Hi.", "Hi.");
             c.destination.reset();
             return c;
         }(),
         "Agent replied", "Agent: Hi."},
        {"failed", failed, "Codex couldn't reply", "Codex exited with status 1"},
        {"failed without a compact form", capture("c8", "failed", "claude"), "Claude couldn't reply", ""},
    };
    // The cases share one `notes_`, which tells each capture's reply once, so every case needs a
    // capture id of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = notes_.on_capture(c.capture);
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0], (ReplyNote{.thread_id = "th-1",
                                     .title = c.title,
                                     .thread_title = "Tidy the build",
                                     .text = c.text,
                                     .approval = std::nullopt}));
    }
}

TEST_F(ReplyNotes, EachReplyIsToldOnceAndNeverTheDesktopsOwn) {
    // A pending capture gives no note and must not mark c1 as told, or the reply on the next line
    // would be lost.
    EXPECT_EQ(notes_.on_capture(capture("c1", "pending")).size(), 0U);
    EXPECT_EQ(notes_.on_capture(replied("c1", "Hi.", "Hi.")).size(), 1U);
    EXPECT_EQ(notes_.on_capture(replied("c1", "Hi.", "Hi.")).size(), 0U)
        << "delivered again, after a reconnect";
    for (const std::string status : {"cancelled", "steered", "waiting", "none", "draft"}) {
        // Each status has its own id, so the zero comes from the status and not from a capture
        // that was told before.
        EXPECT_EQ(notes_.on_capture(capture("c-" + status, status)).size(), 0U) << status;
    }
    auto own = replied("c2", "Hi.", "Hi.");
    own.device = "desktop";
    EXPECT_EQ(notes_.on_capture(own).size(), 0U);
    // Nine captures have gone in so far and one note has come out, for c1, which makes one lookup.
    // Repeats, other statuses and the desktop's own capture cost none.
    EXPECT_EQ(title_lookups_, 1) << "a thread's title is looked up only for a note that goes out";

    auto elsewhere = replied("c3", "Hi.", "Hi.");
    elsewhere.conversation_id = "th-unknown";
    const auto got = notes_.on_capture(elsewhere);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].thread_title, std::nullopt) << "a title that can't be found leaves the note without one";
}

TEST_F(ReplyNotes, The1001stReplyStartsTheMemoryAgain) {
    // Fills the memory to its bound with c0 to c999. Each must be told, so nothing may be taken
    // for a repeat on the way.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(notes_.on_capture(replied("c" + std::to_string(i), "Hi.", "Hi.")).size(), 1U);
    }
    // With exactly 1000 replies held nothing has been forgotten yet, so a repeat of the last one
    // stays silent.
    EXPECT_EQ(notes_.on_capture(replied("c999", "Hi.", "Hi.")).size(), 0U);
    // This is the reply past the bound: the old ids go, and c1000 itself is remembered, as its
    // repeat on the next line shows.
    EXPECT_EQ(notes_.on_capture(replied("c1000", "Hi.", "Hi.")).size(), 1U);
    EXPECT_EQ(notes_.on_capture(replied("c1000", "Hi.", "Hi.")).size(), 0U) << "it holds the newest";
    // c5 was told in the loop. It is told a second time because the memory is emptied as a whole
    // and not trimmed by single entries.
    EXPECT_EQ(notes_.on_capture(replied("c5", "Hi.", "Hi.")).size(), 1U) << "an earlier one is told again";
}

// In these cases the category turns on "once": with it among the choices the note gets
// VARNEL_APPROVAL, and without it, even with "session" or with no choices at all,
// VARNEL_APPROVAL_DENY.
TEST_F(ReplyNotes, ARequestNamesTheThreadsOwnAgentAndItsCategoryFollowsTheChoices) {
    struct Case {
        std::string name;
        std::optional<std::string> destination; // as the feed showed the capture; none: not shown
        std::string capture_id;
        std::vector<api::Said<api::ApprovalChoice>> choices;
        std::string title;
        std::string category;
    };
    const std::vector<Case> cases = {
        {"Hermes",
         "hermes",
         "cap-1",
         {"once", "session", "always", "deny"},
         "Hermes needs your approval",
         "VARNEL_APPROVAL"},
        {"Claude Code",
         "claude",
         "cap-2",
         {"once", "deny"},
         "Claude Code needs your approval",
         "VARNEL_APPROVAL"},
        {"Codex, looked up",
         std::nullopt,
         "cap-codex",
         {"session", "deny"},
         "Codex needs your approval",
         "VARNEL_APPROVAL_DENY"},
        {"echo", "echo", "cap-3", {}, "Echo needs your approval", "VARNEL_APPROVAL_DENY"},
        {"an agent that can't be found",
         std::nullopt,
         "cap-4",
         {"deny"},
         "Agent needs your approval",
         "VARNEL_APPROVAL_DENY"},
    };
    int request = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.destination) {
            // The pending capture gives no note, but it tells `notes_` which agent the capture
            // went to. The request that follows carries no destination, so the name must come from
            // here or from the lookup.
            ASSERT_EQ(notes_.on_capture(capture(c.capture_id, "pending", c.destination)).size(), 0U);
        }
        // A fresh id for each case, since a request with an id already told gives nothing.
        const std::string id = "ap-" + std::to_string(++request);
        const auto got = notes_.on_activity(asking(c.capture_id, id, c.choices));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got,
                  (ReplyNote{.thread_id = "th-1",
                             .title = c.title,
                             .thread_title = "Needs your approval · Tidy the build",
                             .text = "It deletes files\nrm -rf build",
                             .approval = ApprovalNote{.id = id, .category = c.category, .quiet = false}}));
    }
    // Those two are cap-codex, which is found, and cap-4, which isn't and is named "Agent".
    EXPECT_EQ(destination_lookups_, 2) << "only for captures the feed had not shown";

    auto risky = asking("cap-1", "ap-risky");
    risky.approval->risky = true;
    // The warning is added to the reason, on the first line, and the command below it stays as it
    // was.
    EXPECT_EQ(notes_.on_activity(risky)->text, "It deletes files (take a closer look)\nrm -rf build");
}

// Follows one request through its life: told once, answered once, and then the reply comes alone.
TEST_F(ReplyNotes, ARequestAnsweredFromADeviceGivesOneOutcomeAndThenTheReply) {
    ASSERT_TRUE(notes_.on_activity(asking("c1", "ap-1")));
    EXPECT_FALSE(notes_.on_activity(asking("c1", "ap-1"))) << "the same request again, after a reconnect";
    // One activity with both a known request and its decision. Were the decision read here, the
    // request would count as answered and the decision below would give no outcome.
    auto both = asking("c1", "ap-1");
    both.decision = deciding("c1", "ap-1", "once").decision;
    EXPECT_FALSE(notes_.on_activity(both)) << "with a request, a decision is not read";

    EXPECT_EQ(notes_.on_activity(deciding("c1", "ap-1", "once")),
              updated("Approved once from watch", "rm -rf build"));
    // The first decision closed the request, so the same one delivered again finds nothing to
    // answer.
    EXPECT_FALSE(notes_.on_activity(deciding("c1", "ap-1", "once")));
    const auto done = notes_.on_capture(replied("c1", "Done.", "Done."));
    // One note and not two: an answered request no longer waits, so the end of the turn adds no
    // "No longer needed" before the reply.
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].title, "Hermes replied");
}

// The text is the choice's wording, followed by "from" and the device when there is one. A choice
// that isn't known reads as denied. A timeout outweighs both: "once" from the watch still gives
// "Denied — no answer".
TEST_F(ReplyNotes, EveryOutcomeHasItsText) {
    struct Case {
        api::AgentActivity decision;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {deciding("c", "", "once", ""), "Approved once"},
        {deciding("c", "", "always", "phone"), "Always allowed from phone"},
        {deciding("c", "", "session", "desktop"), "Allowed for this session from desktop"},
        {deciding("c", "", "deny", ""), "Denied"},
        {deciding("c", "", "whatever", "watch"), "Denied from watch"},
        {deciding("c", "", "deny", "", true), "Denied — no answer"},
        {deciding("c", "", "once", "watch", true), "Denied — no answer"},
    };
    int request = 0;
    // A copy, because the request's id is filled in for each round; the table leaves it empty.
    for (Case c : cases) {
        const std::string id = "ap-" + std::to_string(++request);
        c.decision.decision->id = id;
        SCOPED_TRACE(c.outcome);
        // The request has to be told first, or its decision would give nothing. All rounds use
        // capture "c", and each request is answered before the next one is asked.
        ASSERT_TRUE(notes_.on_activity(asking("c", id)));
        EXPECT_EQ(notes_.on_activity(c.decision), updated(c.outcome, "rm -rf build", id));
    }
}

TEST_F(ReplyNotes, ATurnThatEndsWhileItsRequestWaitsSaysSoBeforeTheReply) {
    ASSERT_TRUE(notes_.on_activity(asking("c1", "ap-1")));
    // A capture that is still pending doesn't end the turn, so the request goes on waiting.
    EXPECT_EQ(notes_.on_capture(capture("c1", "pending")).size(), 0U);
    const auto got = notes_.on_capture(replied("c1", "Done.", "Done."));
    // The order matters: the outcome of the waiting request comes first and the reply second.
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0], updated("No longer needed: the turn ended", ""));
    EXPECT_EQ(got[1].title, "Hermes replied");

    ASSERT_TRUE(notes_.on_activity(asking("c2", "ap-2")));
    const auto cancelled = notes_.on_capture(capture("c2", "cancelled"));
    // A cancelled turn has no reply to tell, so the request's outcome is the only note.
    ASSERT_EQ(cancelled.size(), 1U);
    EXPECT_EQ(cancelled[0], updated("No longer needed: cancelled", "", "ap-2"));
    // The cancellation has already given ap-2 its outcome, and a second one must not follow.
    EXPECT_FALSE(notes_.on_activity(deciding("c2", "ap-2", "deny", "", true))) << "its late decision";
    // Nothing waits on c2 any more, so the same cancellation again is silent.
    EXPECT_EQ(notes_.on_capture(capture("c2", "cancelled")).size(), 0U);
}

TEST_F(ReplyNotes, ADecisionOnARequestThisRunNeverToldOfGivesNothing) {
    EXPECT_FALSE(notes_.on_activity(deciding("c1", "ap-before", "once")));
    ASSERT_TRUE(notes_.on_activity(asking("c2", "ap-2")));
    // Asked again while another request waits: a decision is matched by its request's id, and ap-2
    // must not be taken for ap-before.
    EXPECT_FALSE(notes_.on_activity(deciding("c1", "ap-before", "once")));
    // An activity with neither a request nor a decision.
    api::AgentActivity quiet;
    quiet.capture_id = "c3";
    quiet.conversation_id = "th-1";
    EXPECT_FALSE(notes_.on_activity(quiet)) << "steps alone";
}

TEST_F(ReplyNotes, RequestsPastTheBoundStartTheirMemoryAgainButKeepWhatWaits) {
    // The loop runs to 1000 inclusive, which makes 1001 requests. Each has its own capture, so the
    // end of c5 below can close only ap-5.
    for (int i = 0; i <= 1000; ++i) {
        ASSERT_TRUE(notes_.on_activity(asking("c" + std::to_string(i), "ap-" + std::to_string(i))));
    }
    // 1001 requests told: the next activity empties what was asked and answered first.
    EXPECT_TRUE(notes_.on_activity(asking("c0", "ap-0"))) << "told again once forgotten";
    // ap-5 was told in the loop and never answered, yet its decision gives nothing, because the
    // ids of told requests were emptied by the activity before.
    EXPECT_FALSE(notes_.on_activity(deciding("c5", "ap-5", "once"))) << "forgotten, so not this run's";
    const auto ended = notes_.on_capture(replied("c5", "Done.", "Done."));
    // What waits is held apart from the ids that were forgotten, so the end of c5 still gives an
    // outcome for ap-5 before its reply.
    ASSERT_EQ(ended.size(), 2U) << "what waits is kept";
    EXPECT_EQ(ended[0], updated("No longer needed: the turn ended", "", "ap-5"));
}

} // namespace
