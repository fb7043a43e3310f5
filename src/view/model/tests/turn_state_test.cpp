#include "fixtures.hpp"
#include "view/model/thread/turn_state.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

using testing::capture;
using thread::Kept;

api::Conversation thread_of_finished_turns() {
    auto done = capture("done", "done");
    done.destination = "claude";
    auto failed = capture("failed", "failed");
    failed.destination = "claude";
    auto local = capture("local", "failed"); // never went to an agent
    return testing::conversation("c1", {done, failed, local});
}

std::vector<std::string> ids(const std::vector<Fetch>& fetches) {
    std::vector<std::string> out;
    for (const auto& f : fetches) {
        out.push_back(f.capture_id);
    }
    return out;
}

TEST(TurnStateKept, OneFetchPerShownTurnOnlyWhileLive) {
    TurnState state;
    const auto thread = thread_of_finished_turns();
    EXPECT_TRUE(state.start_fetches(thread, false).empty()); // offline: nothing, and nothing marked
    EXPECT_TRUE(state.kept().empty());

    const auto first = state.start_fetches(thread, true);
    EXPECT_EQ(ids(first), std::vector<std::string>{"failed"}); // open by default
    EXPECT_EQ(state.kept().at("failed").state, Kept::State::Loading);
    EXPECT_TRUE(state.start_fetches(thread, true).empty()); // one outstanding fetch per capture

    state.toggle_steps("done");
    EXPECT_EQ(ids(state.start_fetches(thread, true)), std::vector<std::string>{"done"});

    api::TurnActivity activity;
    activity.reply = "done it";
    state.fetched(first[0], activity);
    EXPECT_EQ(state.kept().at("failed"), (Kept{Kept::State::Loaded, activity}));
    // Closing and opening a loaded turn asks nothing again.
    state.toggle_steps("failed");
    state.toggle_steps("failed");
    EXPECT_TRUE(state.start_fetches(thread, true).empty());
}

TEST(TurnStateKept, FailuresAreTriedAgainOnToggleOrReconnectAndLateAnswersDropped) {
    TurnState state;
    const auto thread = thread_of_finished_turns();
    const auto fetch = state.start_fetches(thread, true).at(0);
    state.fetched(fetch, std::nullopt);
    EXPECT_EQ(state.kept().at("failed").state, Kept::State::Failed);
    EXPECT_TRUE(state.start_fetches(thread, true).empty()); // not retried on its own

    state.reconnected();
    const auto again = state.start_fetches(thread, true).at(0);
    EXPECT_NE(again.serial, fetch.serial);

    // The capture changed while the fetch was under way: its answer is older than the change.
    state.capture_updated("failed");
    state.fetched(again, api::TurnActivity{});
    EXPECT_FALSE(state.kept().contains("failed"));
    const auto third = state.start_fetches(thread, true).at(0);
    state.fetched(again, api::TurnActivity{}); // still the old fetch's answer
    EXPECT_EQ(state.kept().at("failed").state, Kept::State::Loading);
    state.fetched(third, std::nullopt);

    state.toggle_steps("failed"); // closing forgets the failure; opening fetches again
    EXPECT_FALSE(state.kept().contains("failed"));
    EXPECT_TRUE(state.start_fetches(thread, true).empty()); // closed now
    state.toggle_steps("failed");
    EXPECT_EQ(ids(state.start_fetches(thread, true)), std::vector<std::string>{"failed"});
}

TEST(TurnStateApproval, OneAnswerAtATimeAndAlwaysConfirmed) {
    TurnState state;
    state.arm_always("ap1");
    EXPECT_EQ(state.confirm_always(), "ap1");
    state.arm_always("ap2"); // only one approval waits for the confirmation
    EXPECT_EQ(state.confirm_always(), "ap2");
    state.disarm_always();
    EXPECT_EQ(state.confirm_always(), std::nullopt);

    state.arm_always("ap1");
    ASSERT_TRUE(state.answer_started("ap1"));
    EXPECT_EQ(state.confirm_always(), std::nullopt);
    EXPECT_FALSE(state.answer_started("ap1")); // a second quick click sends nothing
    EXPECT_TRUE(state.answer_started("ap2"));  // another approval is not held up

    state.answer_failed("ap1", "connection refused");
    EXPECT_EQ(state.approval_error(), (ApprovalError{"ap1", "connection refused"}));
    EXPECT_FALSE(state.answering().contains("ap1"));
    ASSERT_TRUE(state.answer_started("ap1")); // answering again clears the error
    EXPECT_EQ(state.approval_error(), std::nullopt);

    // A taken answer holds the buttons until the agent no longer asks.
    state.keep_answering_only({"ap1"});
    EXPECT_EQ(state.answering(), (Ids{"ap1"}));
    state.keep_answering_only({});
    EXPECT_TRUE(state.answering().empty());
}

TEST(TurnStateAsSaid, TogglesPerCapture) {
    TurnState state;
    state.toggle_as_said("a");
    state.toggle_as_said("b");
    state.toggle_as_said("a");
    EXPECT_EQ(state.as_said(), (Ids{"b"}));
}

} // namespace
} // namespace varnel_desktop::view::model::thread
