/*
 * Pins how the steps of an agent's turn are shown and when they are loaded: the offset label, the
 * mark, the row ids and the choice of finished turns to fetch. The fetch logic turns on a KeptMap
 * from capture id to state. An entry there holds a turn back from to_fetch, and reconnected takes
 * the failed entries out so that they are named again.
 */
#include "fixtures.hpp"
#include "view/model/thread/steps.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

// The label has at most two units and rounds down. For 21:02:05 the difference is 3725 seconds,
// which is 1 h 2 min 5 s and shows as "+1h 2m". Hours are not turned into days, so 26 hours stay
// "+26h 0m", and a step from before the start is held at "+0s".
TEST(StepOffset, CountsWholeSecondsFromTheTurnsStart) {
    const std::optional<std::string> start = "2026-03-05T20:00:00Z";
    struct Case {
        std::optional<std::string> start;
        const char* at;
        // Empty when the start is missing or either time can't be parsed, so that no made-up
        // offset is shown.
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {start, "2026-03-05T20:00:05Z", "+5s"},
        {start, "2026-03-05T20:00:05.999Z", "+5s"},
        {start, "2026-03-05T20:00:00Z", "+0s"},
        {start, "2026-03-05T19:59:00Z", "+0s"}, // stamped before the turn was sent
        {start, "2026-03-05T20:00:59Z", "+59s"},
        {start, "2026-03-05T20:01:00Z", "+1m 0s"},
        {start, "2026-03-05T20:02:05Z", "+2m 5s"},
        {start, "2026-03-05T20:59:59Z", "+59m 59s"},
        {start, "2026-03-05T21:00:00Z", "+1h 0m"},
        {start, "2026-03-05T21:02:05Z", "+1h 2m"}, // no seconds once there are hours
        {start, "2026-03-06T22:00:00Z", "+26h 0m"},
        {std::nullopt, "2026-03-05T20:00:05Z", std::nullopt},
        {std::string("x"), "2026-03-05T20:00:05Z", std::nullopt},
        {start, "later", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(offset(c.start, c.at), c.want) << c.at;
    }
}

TEST(StepMark, FailureFirstThenRunningThenNotes) {
    using K = look::Mark::Kind;
    using look::Field;
    struct Case {
        api::ActivityStep step;
        look::Mark want;
    };
    // Status is checked before kind: a running note gets the spinner, and its own icon appears
    // once it is neither failed nor running. Anything else falls through to the check, even with a
    // status the view does not know.
    const Case cases[] = {
        {{"note", "n", "failed"}, {K::icon, "x", Field::red}}, // a failed note is still a failure
        {{"tool", "t", "failed"}, {K::icon, "x", Field::red}},
        {{"tool", "t", "running"}, {K::spinner, "loader-circle", Field::muted}},
        {{"note", "n", "running"}, {K::spinner, "loader-circle", Field::muted}},
        {{"note", "n", "done"}, {K::icon, "message-square", Field::muted}},
        {{"tool", "t", "done"}, {K::icon, "check", Field::muted}},
        {{"other", "o", "unknown"}, {K::icon, "check", Field::muted}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mark(c.step), c.want) << c.step.kind << "/" << c.step.status;
    }
    EXPECT_EQ(row_id("live-a1", 0), "step-live-a1-0");
    // The prefix becomes "kept-a1", so the kept steps of a capture can't share an id with its live
    // steps, which use "live-a1".
    EXPECT_EQ(row_id(kept_prefix("a1"), 12), "step-kept-a1-12");
}

TEST(KeptSteps, OnlyFinishedTurnsOfAnAgentWithTheirStepsOpenAreFetchedOnce) {
    auto make = [](std::string id, std::string reply, std::optional<std::string> destination) {
        auto c = testing::capture(std::move(id), std::move(reply));
        c.destination = std::move(destination);
        return c;
    };
    // Five of the eight are left out: "pending" and "waiting" are not finished, "nowhere" went to
    // no agent, "closed" has its steps shut and "loaded" is already in the map. The rest come back
    // in thread order.
    const auto open = testing::conversation(
        "c1", {make("done", "done", "hermes"), make("failed", "failed", "hermes"),
               make("cancelled", "cancelled", "codex"), make("pending", "pending", "hermes"),
               make("nowhere", "done", std::nullopt), make("closed", "done", "hermes"),
               make("loaded", "done", "hermes"), make("waiting", "waiting", "hermes")});
    const auto steps_open = [](std::string_view id) { return id != "closed"; };
    KeptMap kept;
    kept["loaded"] = {Kept::State::Loaded, {}};
    EXPECT_EQ(to_fetch(open, kept, true, steps_open),
              (std::vector<std::string>{"done", "failed", "cancelled"}));
    EXPECT_TRUE(to_fetch(open, kept, false, steps_open).empty()); // nothing while the feed is down

    // The three states stand for a fetch under way, one that failed and one that is done. Any
    // entry blocks a new fetch, so a turn is not asked for twice.
    kept["done"] = {Kept::State::Loading, {}};
    kept["failed"] = {Kept::State::Failed, {}};
    kept["cancelled"] = {Kept::State::Loaded, {}};
    EXPECT_TRUE(to_fetch(open, kept, true, steps_open).empty()); // a failed fetch is not retried by itself
    // Only the failed entry is dropped. The loading one has to stay, or the next call would name
    // "done" a second time while its fetch is still out.
    reconnected(kept);
    EXPECT_FALSE(kept.contains("failed"));
    EXPECT_TRUE(kept.contains("done"));
    EXPECT_TRUE(kept.contains("loaded"));
    EXPECT_EQ(to_fetch(open, kept, true, steps_open), std::vector<std::string>{"failed"});
}

} // namespace
} // namespace varnel_desktop::view::model::thread
