/*
 * Feeds hand-built progress events to the activity log and compares the steps, the leftover reply
 * text and the times it holds afterwards. Events go in through apply or the approval pair, and the
 * result is read back through snapshot, entries, text, turn and last_at. Two free functions are
 * checked apart from the log: the one that trims a reply for showing and the one that words an
 * explanation for a failed turn. The latter gets its steps, error text and current time as
 * arguments, so its results don't depend on the clock.
 */
#include "common/time.hpp"
#include "server/activity/activity_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace varnel_server;
using namespace varnel_server::activity;
using namespace varnel_server::turn_progress;
using namespace std::chrono;
using wire::ActivityStep;
using wire::StepKind;
using wire::StepStatus;

namespace {

// The default statuses follow what the events do: a tool is running once started, while a note is
// complete as soon as it is added.
ActivityStep tool(std::string text, StepStatus status = StepStatus::running) {
    return ActivityStep{StepKind::tool, std::move(text), status};
}
ActivityStep note(std::string text, StepStatus status = StepStatus::done) {
    return ActivityStep{StepKind::note, std::move(text), status};
}

// Replays the events in order into a new log, so a table row can't see steps or text left by the
// row before it.
ActivityLog applied(const std::vector<Progress>& events) {
    ActivityLog log;
    for (const auto& event : events) {
        log.apply(event);
    }
    return log;
}

} // namespace

TEST(ActivityLog, AppliesProgressEvents) {
    struct Case {
        const char* name;
        std::vector<Progress> events;
        // The whole expected log, oldest step first, so a surplus step fails a row just as a
        // missing one does.
        std::vector<ActivityStep> steps;
        std::string text; // reply text left in the log
    };
    // Runs of whitespace shrink to one blank, so the kept start "first line second " has 18
    // characters. With 221 of the 300 x's and the ellipsis that makes 18 + 221 + 1 = 240: the
    // ellipsis counts toward the limit.
    const std::string long_note = "first line\n\tsecond " + std::string(300, 'x');
    // The flag in ToolFinished means failure: true turns the step to failed, false to done. A
    // finish searches from the oldest running step, so with bash "one", bash "two" and read
    // "three" running, a single bash finish closes "one" and leaves "two" running.
    const Case cases[] = {
        {"a started tool shows its detail, else its name",
         {ToolStarted{"bash", "ls -la"}, ToolStarted{"read", ""}},
         {tool("ls -la"), tool("read")},
         ""},
        {"a finished tool closes the oldest running one of that name",
         {ToolStarted{"bash", "one"}, ToolStarted{"bash", "two"}, ToolStarted{"read", "three"},
          ToolFinished{"bash", false}, ToolFinished{"read", true}},
         {tool("one", StepStatus::done), tool("two"), tool("three", StepStatus::failed)},
         ""},
        {"a nameless finish closes the oldest running tool",
         {ToolStarted{"bash", "one"}, ToolStarted{"read", "two"}, ToolFinished{"", false},
          ToolFinished{"", true}},
         {tool("one", StepStatus::done), tool("two", StepStatus::failed)},
         ""},
        {"finishing a tool that is not running changes nothing",
         {ToolStarted{"bash", "one"}, ToolFinished{"read", true}, ToolFinished{"bash", false},
          ToolFinished{"bash", true}},
         {tool("one", StepStatus::done)},
         ""},
        {"a repeated note is kept once, but again after another step",
         {Note{"Looking"}, Note{"Looking"}, ToolStarted{"bash", "ls"}, Note{"Looking"}},
         {note("Looking"), tool("ls"), note("Looking")},
         ""},
        {"notes are one line and at most 240 characters",
         {Note{long_note}, Note{" \n "}},
         {note("first line second " + std::string(221, 'x') + "\u2026")},
         ""},
        {"streamed text becomes a note before the next tool",
         {Text{"Let me "}, Text{"check.\n"}, ToolStarted{"bash", "ls"}, Text{"Done"}},
         {note("Let me check."), tool("ls")},
         "Done"},
        {"blank streamed text is dropped at the next tool",
         {Text{" \n"}, ToolStarted{"bash", "ls"}},
         {tool("ls")},
         ""},
        {"streamed text before a note is dropped",
         {Text{"thinking aloud"}, Note{"Plan ready"}},
         {note("Plan ready")},
         ""},
        {"an approval denied on the agent's side is a failed note",
         {Denied{"rm -rf build"}},
         {note("Needs approval, denied: rm -rf build", StepStatus::failed)},
         ""},
    };
    // Steps and text are checked together because a tool or note event also empties the streamed
    // text. After "Let me ", "check.\n" and a tool start, what remains is the "Done" that came
    // later.
    for (const auto& c : cases) {
        const ActivityLog log = applied(c.events);
        EXPECT_EQ(log.snapshot(), c.steps) << c.name;
        EXPECT_EQ(log.text(), c.text) << c.name;
    }
}

// Thirteen starts are one more than the log holds, so the oldest step goes. Ids stay with their
// steps when that happens: the kept ones run from 1 to 12 and are not renumbered.
TEST(ActivityLog, KeepsTheTwelveNewestSteps) {
    ActivityLog log;
    for (int i = 0; i < 13; ++i) {
        log.apply(ToolStarted{fmt::format("tool{}", i), ""});
    }
    // Ends the test on a wrong size, since front and back below need a log that isn't empty.
    ASSERT_EQ(log.entries().size(), 12u);
    EXPECT_EQ(log.entries().front().id, 1u);
    EXPECT_EQ(log.entries().back().id, 12u);
    EXPECT_EQ(log.entries().front().step.step.text, "tool1");

    // A finish that names a dropped tool must not fall back to another running one, as a finish
    // without a name would.
    const auto before = log.snapshot();
    log.apply(ToolFinished{"tool0", false}); // its step is gone
    EXPECT_EQ(log.snapshot(), before);
    log.apply(ToolFinished{"", false}); // tool0 no longer runs, so tool1 is the oldest
    EXPECT_EQ(log.snapshot().front(), tool("tool1", StepStatus::done));
}

TEST(ActivityLog, ApprovalStepIsAskedThenDecided) {
    ActivityLog log;
    log.apply(Text{"I need to delete it."});
    // Asking first turns the streamed text into a note of its own, as a tool start does, and then
    // adds the question as a running note. The returned id is how approval_decided finds that step
    // again.
    const auto asked = log.approval_asked("rm -rf build");
    EXPECT_TRUE(log.text().empty());
    EXPECT_EQ(log.snapshot(), (std::vector{note("I need to delete it."),
                                           note("Needs approval: rm -rf build", StepStatus::running)}));
    EXPECT_EQ(log.entries().back().id, asked);

    // The decision's text takes the place of the question, with its line break turned into a
    // blank. The last argument is the failure flag: false settles the step as done, true as
    // failed.
    log.approval_decided(asked, "Approved once\nby desktop", false);
    EXPECT_EQ(log.snapshot().back(), note("Approved once by desktop", StepStatus::done));

    // A decision whose step was already dropped is added as a step of its own.
    const auto second = log.approval_asked("git push");
    // Twelve tool steps fill the log to its limit and push the question out, so its id no longer
    // matches a kept step.
    for (int i = 0; i < 12; ++i) {
        log.apply(ToolStarted{"bash", fmt::format("step {}", i)});
    }
    log.approval_decided(second, "Denied: timed out", true);
    EXPECT_EQ(log.snapshot().back(), note("Denied: timed out", StepStatus::failed));
    EXPECT_EQ(log.entries().size(), 12u);
}

TEST(ActivityLog, KeptStepsCarryTheirTimeAndTheLogItsLastActivity) {
    ActivityLog log;
    // A log without events reports no last activity at all, not some default time.
    EXPECT_FALSE(log.last_at().has_value());
    // Floored because a step's time may be written without digits finer than a millisecond. A
    // reading of 10.0007 s would otherwise come out later than a step stamped 10.000 s right after
    // it.
    const auto before = floor<milliseconds>(system_clock::now());
    log.apply(ToolStarted{"bash", "ls"});
    const auto after = system_clock::now();
    const auto kept = log.turn();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].step.kind, StepKind::tool);
    EXPECT_EQ(kept[0].step.text, "ls");
    const auto at = varnel::time::parse_rfc3339(kept[0].at);
    // Ends the test when the time can't be parsed, because the value is dereferenced in the two
    // comparisons that follow.
    ASSERT_TRUE(at) << kept[0].at;
    EXPECT_GE(*at, before);
    EXPECT_LE(*at, after);
    ASSERT_TRUE(log.last_at());
    EXPECT_TRUE(varnel::time::parse_rfc3339(*log.last_at()));
}

// The label counts at the start of the reply, after blanks, in upper or lower case and with or
// without bold marks; whitespace after it goes too. The colon must follow the word directly, so
// "Watching: it" stays whole, as does a label in mid-sentence. Unlike a long note, a cut reply
// gets no ellipsis.
TEST(ReplyText, DropsALeadingWatchLabelAndCutsLongReplies) {
    struct Case {
        std::string reply;
        std::string shown;
    };
    const Case cases[] = {
        {"**Watch:** Done, all green.", "Done, all green."},
        {"  watch:\n\nHello", "Hello"},
        {"WATCH:no space", "no space"},
        {"The build passed. Watch: nothing", "The build passed. Watch: nothing"},
        {"Watching: it", "Watching: it"},
        {"", ""},
        {std::string(25000, 'a'), std::string(20000, 'a')},
    };
    for (const auto& c : cases) {
        // Prints just the first 40 bytes of the reply on a mismatch, as one row is 25000 letters
        // long.
        EXPECT_EQ(reply_text(c.reply), c.shown) << c.reply.substr(0, 40);
    }
    // Each of these letters takes two bytes in UTF-8, so 20000 kept characters make 40000 bytes. A
    // limit counted in bytes would stop at half of that.
    std::string accents;
    for (int i = 0; i < 20001; ++i) {
        accents += "\u00e9";
    }
    EXPECT_EQ(reply_text(accents).size(), 40000u); // characters, not bytes
}

TEST(ExplainFailure, SaysHowFarTheTurnGot) {
    // A fixed time makes the durations exact: ago(125s) is 14:57:55 on the same day.
    const auto now = sys_days{2026y / April / 2} + 15h;
    const auto ago = [&](seconds s) { return varnel::time::iso(now - s); };
    const auto kept = [](StepKind kind, std::string text, StepStatus status, std::string at) {
        return wire::KeptStep{kind, std::move(text), status, std::move(at)};
    };
    // A running tool step, or an approval that is pending or was denied by the agent, decides the
    // sentence. Otherwise the age of the last activity does, and a turn with neither steps nor
    // visible reply text has a sentence of its own.
    struct Case {
        const char* name;
        std::vector<wire::KeptStep> steps;
        std::string reply;
        // Its wording picks the verb for a running tool: "timed out" and "no progress" give "Timed
        // out while running", other errors give "Stopped while running".
        std::string error;
        // When this is absent, the step's own time stands in for it. Text that can't be parsed
        // does not fall back that way and leaves the turn unexplained.
        std::optional<std::string> last_at;
        std::optional<std::string> explanation;
    };
    // Durations show at most two units: 125 s is 2m 5s, while 3725 s is 1h 2m and loses its last 5
    // seconds. A start that is unreadable or in the future counts as 0s. Silence is mentioned at
    // 61 s but not at 59 s.
    const Case cases[] = {
        {"nothing at all", {}, " \n", "boom", std::nullopt, "The agent sent nothing before it stopped"},
        {"only reply text", {}, "partial answer", "boom", std::nullopt, std::nullopt},
        {"timed out while a tool ran",
         {kept(StepKind::tool, "cargo test", StepStatus::running, ago(125s))},
         "",
         "Hermes timed out",
         ago(125s),
         "Timed out while running cargo test (2m 5s)"},
        {"no progress while a tool ran",
         {kept(StepKind::tool, "make", StepStatus::running, ago(3725s))},
         "",
         "no progress for 180s",
         std::nullopt,
         "Timed out while running make (1h 2m)"},
        {"stopped while a tool ran",
         {kept(StepKind::tool, "ls", StepStatus::running, ago(7s))},
         "",
         "connection reset",
         std::nullopt,
         "Stopped while running ls (7s)"},
        {"a tool step with an unreadable time",
         {kept(StepKind::tool, "ls", StepStatus::running, "soon")},
         "",
         "connection reset",
         std::nullopt,
         "Stopped while running ls (0s)"},
        {"a tool step in the future",
         {kept(StepKind::tool, "ls", StepStatus::running, varnel::time::iso(now + 30s))},
         "",
         "connection reset",
         std::nullopt,
         "Stopped while running ls (0s)"},
        {"waiting on an approval",
         {kept(StepKind::note, "Needs approval: git push", StepStatus::running, ago(400s))},
         "",
         "stopped",
         std::nullopt,
         "Stopped waiting on an approval: git push"},
        {"an approval denied by the agent",
         {kept(StepKind::note, "Needs approval, denied: rm -rf /", StepStatus::failed, ago(5s))},
         "",
         "stopped",
         std::nullopt,
         "Stopped waiting on an approval: rm -rf /"},
        {"an answered approval is an ordinary note",
         {kept(StepKind::note, "Needs approval: git push", StepStatus::done, ago(30s))},
         "",
         "stopped",
         std::nullopt,
         std::nullopt},
        {"last step finished moments ago",
         {kept(StepKind::tool, "ls", StepStatus::done, ago(30s))},
         "",
         "stopped",
         std::nullopt,
         std::nullopt},
        {"last activity long ago",
         {kept(StepKind::tool, "ls", StepStatus::done, ago(600s))},
         "",
         "stopped",
         ago(61s),
         "Last activity 1m 1s before it stopped"},
        {"last activity from the step when the log has none",
         {kept(StepKind::note, "Reading files", StepStatus::done, ago(7260s))},
         "",
         "stopped",
         std::nullopt,
         "Last activity 2h 1m before it stopped"},
        {"recent activity after an old step",
         {kept(StepKind::note, "Reading files", StepStatus::done, ago(7260s))},
         "",
         "stopped",
         ago(59s),
         std::nullopt},
        {"an unreadable last activity counts as none",
         {kept(StepKind::note, "Reading files", StepStatus::done, ago(7260s))},
         "",
         "stopped",
         "garbage",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(explain_failure(c.steps, c.reply, c.error, c.last_at, now), c.explanation) << c.name;
    }
}
