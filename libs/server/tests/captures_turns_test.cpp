// Agent turns inside the pipeline with a scripted agent: progress announced once per window, a turn whose
// agent throws, a reply kept when its bookkeeping fails, the session a thread's next turn continues, and a
// turn cancelled before its agent reported that it runs.
#include "pipeline_fixture.hpp"
#include "server/captures/pipeline.hpp"
#include "tests/support/fake_workers.hpp"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace pipeline_test {
namespace {

using varnel_test::DispatchCall;
using varnel_test::FakeDestination;

// Runs whole turns against a fake agent that each test scripts as a coroutine, from type() through
// the agent's hooks to the reply kept in the store. SetUp() starts the pipeline with that agent,
// so behave() has to come before the first message. Gates hold a turn at a chosen point while the
// test acts, and what the pipeline's tasks then do is awaited with eventually() or reaches().
// Scripts that capture the test's locals by reference must be past their last use of them when the
// test returns.
class Turns : public PipelineTest {
protected:
    void SetUp() override { start({.destination = agent, .titles = nullptr, .cleaner = nullptr}); }

    std::shared_ptr<FakeDestination> agent = std::make_shared<FakeDestination>("echo");
};

TEST_F(Turns, ABurstOfProgressIsAnnouncedAndStoredOncePerWindow) {
    std::atomic<int> announced{0};
    {
        // Scoped so that the lock is released before type() sends; the counter is atomic because
        // the listener runs on the pipeline's side.
        auto state = pipeline().lock();
        state->listeners.activity.add(state->listeners.add(),
                                      [&](const wire::AgentActivity&) { ++announced; });
    }
    varnel_test::Gate finish(false);
    agent->behave(
        [&](DispatchCall, traits::Hooks hooks) -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
            hooks.handed_off();
            // The ten steps follow one another without a wait, so they fall into one window; the
            // closed gate then keeps the turn's end out of the count.
            for (int i = 0; i < 10; ++i) {
                hooks.progress(varnel_server::turn_progress::ToolStarted{"tool", fmt::format("step {}", i)});
            }
            co_await finish.wait();
            co_return traits::Dispatched{"ref", "done", "done", std::nullopt};
        });
    const auto id = type("go");
    ASSERT_TRUE(eventually([&] { return announced.load() > 0; }));
    // Well past the window: still the one announcement, and the steps stored with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(announced.load(), 1);
    auto kept = pipeline().with_store([&](store::Store& s) { return s.activity(id); });
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->steps.size(), 10u);
    finish.open();
    EXPECT_TRUE(reaches(id, wire::ReplyStatus::done));
}

TEST_F(Turns, AnAgentThatThrowsFailsItsTurnAndTheThreadGoesOn) {
    std::atomic<int> turns{0};
    agent->behave(
        [&](DispatchCall call, traits::Hooks) -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
            // The old value is compared: 0 on the first turn, which throws, and 1 on the second,
            // which answers.
            if (turns++ == 0) {
                throw std::runtime_error("broken agent");
            }
            co_return traits::Dispatched{"ref", "answer to " + call.message, "answer", std::nullopt};
        });
    const auto first = type("first");
    const auto second = type("second", first);
    ASSERT_TRUE(reaches(first, wire::ReplyStatus::failed));
    EXPECT_TRUE(stored(first)->reply->starts_with("[error] the agent stopped unexpectedly. "));
    EXPECT_TRUE(stored(first)->reply_compact->starts_with("Failed: the agent stopped unexpectedly. "));
    ASSERT_TRUE(reaches(second, wire::ReplyStatus::done));
    EXPECT_EQ(stored(second)->reply, "answer to second");
}

TEST_F(Turns, AStoredReplyStaysDoneWhenItsUsageCountFails) {
    // Holds the answer back until the table is gone. Dropping it before type() would make the
    // message itself fail, as its own count uses the same table.
    varnel_test::Gate answer(false);
    agent->behave([&](DispatchCall, traits::Hooks) -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
        co_await answer.wait();
        co_return traits::Dispatched{"ref", "the answer", "answer", std::nullopt};
    });
    const auto id = type("count me");
    ASSERT_TRUE(eventually([&] { return !agent->calls().empty(); }));
    // Counting a send is bookkeeping only; it must not turn the stored reply into a failure.
    ASSERT_TRUE(pipeline().with_store(
        [](store::Store& s) { return s.database().execute("DROP TABLE usage_daily"); }));
    answer.open();
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::done));
    // The status is already done here; the wait gives a late failure time to overwrite it before
    // it is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stored(id)->reply_status, wire::ReplyStatus::done);
    EXPECT_EQ(stored(id)->reply, "the answer");
}

TEST_F(Turns, TheThreadsNextTurnContinuesTheAgentsSession) {
    agent->behave(
        [](DispatchCall call, traits::Hooks) -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
            // Returns the session it was given, or a new one if there is none, so the second call
            // shows what was stored after the first.
            co_return traits::Dispatched{call.session.value_or("fresh-session"), "ok", "ok", std::nullopt};
        });
    const auto first = type("one");
    ASSERT_TRUE(reaches(first, wire::ReplyStatus::done));
    const auto second = type("two", first);
    ASSERT_TRUE(reaches(second, wire::ReplyStatus::done));
    const auto calls = agent->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].session, std::nullopt);
    EXPECT_EQ(calls[1].session, "fresh-session");
    EXPECT_EQ(calls[1].conversation, first);
    EXPECT_FALSE(calls[1].source.dictated);
}

TEST_F(Turns, ATurnCancelledBeforeItRunsIsStoppedOnceItDoes) {
    varnel_test::Gate report(false);
    auto run = std::make_shared<varnel_test::FakeRun>();
    agent->behave(
        [&](DispatchCall, traits::Hooks hooks) -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
            hooks.handed_off();
            co_await report.wait();
            // Only now does the pipeline get the handle with which it can stop the run; the cancel
            // came earlier and has to be remembered until here.
            hooks.started(run);
            co_await run->turn.wait();
            co_return std::unexpected(std::string("turn cancelled"));
        });
    const auto id = type("long job");
    ASSERT_TRUE(eventually([&] { return !agent->calls().empty(); }));
    auto cancelled = pipeline().replies().cancel(id);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->reply_status, wire::ReplyStatus::cancelled);
    report.open();
    EXPECT_TRUE(eventually([&] { return run->stopped(); }));
    // Leaves time for the script's "turn cancelled" error to arrive, which must not turn the
    // status into failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stored(id)->reply_status, wire::ReplyStatus::cancelled);
}

} // namespace
} // namespace pipeline_test
