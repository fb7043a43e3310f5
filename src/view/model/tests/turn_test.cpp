/*
 * Pins the texts shown for one turn of a conversation: the words spoken, the labels around them,
 * the agent's reply and the steps kept from its work. The tests build a capture with the fixtures'
 * capture function, set just the fields that matter and compare the result. Where a label or reply
 * has nothing to show, an empty optional is expected, while shown_text ends in an empty string.
 * Texts are compared whole, so a change of wording or punctuation in the model has to be made here
 * too.
 */
#include "fixtures.hpp"
#include "view/model/thread/turn.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

using testing::capture;

// The raw words are shown only when they are asked for, not empty and the capture is done; while
// it records they are ignored even if present. Otherwise a non-empty transcript comes first, then
// the partial text, and "Listening…" stands in only for a recording that has no partial yet.
TEST(TurnWords, AsSaidOnlyForAFinishedCaptureWithRawWords) {
    struct Case {
        const char* name;
        std::string status;
        std::optional<std::string> transcript;
        std::optional<std::string> raw;
        std::string partial;
        bool as_said;
        std::string shown;
        bool toggle; // whether there are words as said to switch to
    };
    const std::vector<Case> cases = {
        {"cleaned up", "done", "Buy milk.", "uh buy milk", "", false, "Buy milk.", true},
        {"as said", "done", "Buy milk.", "uh buy milk", "", true, "uh buy milk", true},
        {"empty raw words", "done", "Buy milk.", "", "", true, "Buy milk.", false},
        {"no transcript yet", "finalizing", std::nullopt, std::nullopt, "buy mi", false, "buy mi", false},
        {"empty transcript", "done", "", std::nullopt, "buy", false, "buy", false},
        {"recording keeps to the partial", "recording", std::nullopt, "uh buy", "buy", true, "buy", false},
        {"recording, nothing heard", "recording", std::nullopt, "uh", "", true, "Listening\u2026", false},
        {"finished with nothing", "done", std::nullopt, std::nullopt, "", false, "", false},
    };
    for (const auto& c : cases) {
        auto made = capture("a");
        made.status = c.status;
        made.transcript = c.transcript;
        made.raw_transcript = c.raw;
        made.partial = c.partial;
        EXPECT_EQ(shown_text(made, c.as_said), c.shown) << c.name;
        // The toggle does not depend on as_said: raw_text has to report words to switch to even
        // while the cleaned-up ones are on show, as in the first case.
        EXPECT_EQ(raw_text(made).has_value(), c.toggle) << c.name;
    }
}

TEST(TurnLabels, TagAgentTimeAndLateness) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> tags = {
        {"recording", "recording"}, {"finalizing", "finishing"}, {"failed", "failed"},
        {"done", std::nullopt},     {"discarded", std::nullopt},
    };
    for (const auto& [status, tag] : tags) {
        auto made = capture("a");
        made.status = status;
        EXPECT_EQ(status_tag(made), tag) << status;
    }

    struct Agent {
        std::optional<std::string> destination, model, resolved;
        std::string label;
    };
    // The resolved model wins over the requested one, so gpt-5-mini replaces gpt-5. An empty text
    // in the model that counts is written as "Agent default"; with both missing, the agent's name
    // stands alone.
    const std::vector<Agent> agents = {
        {std::nullopt, std::nullopt, std::nullopt, "Agent"},
        {"claude", std::nullopt, std::nullopt, "Claude Code"},
        {"codex", "gpt-5", std::nullopt, "Codex \u00B7 gpt-5"},
        {"hermes", "gpt-5", "gpt-5-mini", "Hermes \u00B7 gpt-5-mini"},
        {"hermes", "gpt-5", "", "Hermes \u00B7 Agent default"},
        {"claude", "", std::nullopt, "Claude Code \u00B7 Agent default"},
    };
    for (const auto& a : agents) {
        auto made = capture("a");
        made.destination = a.destination;
        made.model = a.model;
        made.resolved_model = a.resolved;
        EXPECT_EQ(agent_label(made), a.label);
    }
    EXPECT_EQ(nothing_kept(capture("a")), "Agent did nothing it could show");

    const auto now = testing::new_york_now();
    auto spoken = capture("a");
    // 20:07 UTC is 3:07 PM in New York, five hours behind on 5 March. The expected label has no
    // date, so now has to fall on that same local day.
    spoken.started_at = "2026-03-05T20:07:00Z";
    EXPECT_EQ(time_label(spoken, now), "Recorded 3:07 PM");
    spoken.device = "desktop"; // typed here, even without the flag
    EXPECT_EQ(time_label(spoken, now), "Typed 3:07 PM");

    auto late = capture("a");
    EXPECT_EQ(late_label(late), std::nullopt);
    late.received_at = "2026-03-05T20:01:01Z"; // 61 s after the end of no audio
    EXPECT_EQ(late_label(late), "Delivered late");
    // The capture is still 61 s late, but the queue is the more exact reason and replaces the
    // plain text.
    late.queued = true;
    EXPECT_EQ(late_label(late), "Delivered from the watch's queue");
}

TEST(TurnReply, LeadWaitingNoteFailureAndLiveText) {
    auto done = capture("a");
    // The lead is the compact reply, given only when it is not empty and differs from the full
    // reply.
    done.reply = "All set.\n\nDetails follow.";
    done.reply_compact = "All set.";
    EXPECT_EQ(reply_lead(done), "All set.");
    done.reply_compact = done.reply; // shown once, without the lead
    EXPECT_EQ(reply_lead(done), std::nullopt);
    done.reply_compact = "";
    EXPECT_EQ(reply_lead(done), std::nullopt);

    auto waiting = capture("a", "waiting");
    EXPECT_EQ(waiting_note(waiting), "Saved, waiting for the agent");
    // In a waiting turn reply_compact holds the reason for the wait, which replaces the standard
    // sentence; a failed turn takes its reason from reply instead.
    waiting.reply_compact = "Hermes is offline";
    EXPECT_EQ(waiting_note(waiting), "Hermes is offline");

    auto failed = capture("a", "failed");
    EXPECT_EQ(failure_text(failed), "Failed");
    failed.reply = "Out of credit";
    EXPECT_EQ(failure_text(failed), "Out of credit");

    // Whitespace alone counts as no reply. Other text is trimmed before the block character is
    // added, so that it follows the last word directly.
    api::AgentActivity activity;
    activity.reply = " \n\t ";
    EXPECT_EQ(working_reply(activity), std::nullopt);
    activity.reply = "\n Checking the logs \n";
    EXPECT_EQ(working_reply(activity), "Checking the logs \u258D");

    // The same trimming applies to a reply kept from a turn, but it ends in an ellipsis, which
    // tells it from one still being written.
    api::TurnActivity kept;
    kept.reply = "   ";
    EXPECT_EQ(kept_reply(kept), std::nullopt);
    kept.reply = " Half way ";
    EXPECT_EQ(kept_reply(kept), "Half way \u2026");
}

// Kept steps need both a destination and a reply status of done, failed or cancelled: the fourth
// case is done but has no destination, the last two have one but are not finished.
TEST(TurnKeptSteps, OnlyFinishedTurnsOfAnAgentAndFailedOnesOpen) {
    struct Case {
        std::string reply_status;
        bool destination;
        bool kept;
        bool open_by_default;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"done", true, true, false, "What it did"},
        {"failed", true, true, true, "What it did before stopping"},
        {"cancelled", true, true, false, "What it did before it was cancelled"},
        {"done", false, false, false, "What it did"},
        {"pending", true, false, false, "What it did"},
        {"waiting", true, false, false, "What it did"},
    };
    for (const auto& c : cases) {
        auto made = capture("a", c.reply_status);
        if (c.destination) {
            made.destination = "claude";
        }
        EXPECT_EQ(has_kept_steps(made), c.kept) << c.reply_status;
        EXPECT_EQ(steps_open(made, false), c.open_by_default) << c.reply_status;
        // The second argument reverses the default rather than forcing the steps open, so true
        // closes those of a failed turn.
        EXPECT_EQ(steps_open(made, true), !c.open_by_default) << c.reply_status;
        EXPECT_EQ(kept_title(made), c.title) << c.reply_status;
    }
}

} // namespace
} // namespace varnel_desktop::view::model::thread
