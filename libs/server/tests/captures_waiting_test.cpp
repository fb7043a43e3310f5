// The waiting line with a scripted agent and shortened retry delays: captures kept while the provider is out
// of credit, retried on a growing back-off, released together once the agent takes one, kept apart per
// agent, and failed rather than kept when the agent refuses the request itself.
#include "pipeline_fixture.hpp"
#include "server/captures/pipeline.hpp"
#include "server/captures/turns/refusal.hpp"
#include "tests/support/fake_workers.hpp"
#include "tests/support/log_capture.hpp"

#include <atomic>
#include <deque>
#include <gtest/gtest.h>

namespace pipeline_test {
namespace {

using std::chrono::milliseconds;
using varnel_test::DispatchCall;
using varnel_test::FakeDestination;

class WaitingLine : public PipelineTest {
protected:
    void SetUp() override {
        timings.retry_delays = {milliseconds(100), milliseconds(200), milliseconds(300)};
        agent->behave([this](DispatchCall call,
                             traits::Hooks) -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
            std::optional<std::string> failure;
            {
                const std::lock_guard lock(script_mutex);
                if (!failures.empty()) {
                    failure = failures.front();
                    failures.pop_front();
                }
            }
            if (failure) {
                co_return std::unexpected(*failure);
            }
            co_return traits::Dispatched{"ref", "reply to " + call.message, "reply", std::nullopt};
        });
        start({.destination = agent, .titles = nullptr, .cleaner = nullptr});
    }

    // The next turns fail with these texts, in order; the turns after them succeed.
    void fail_next(std::initializer_list<std::string> texts) {
        const std::lock_guard lock(script_mutex);
        failures.insert(failures.end(), texts);
    }

    std::shared_ptr<FakeDestination> agent = std::make_shared<FakeDestination>("echo");
    std::mutex script_mutex;
    std::deque<std::string> failures;
};

const std::string out_of_credit = "echo: HTTP 402 Payment Required (pretend)";

TEST_F(WaitingLine, WaitingCapturesGoAgainAfterTheDelayAndAllOnceTheAgentTakesOne) {
    fail_next({out_of_credit});
    const auto first = type("first");
    ASSERT_TRUE(reaches(first, wire::ReplyStatus::waiting));
    const auto kept = stored(first);

    // A later capture waits behind the first, showing what the first shows, and is not sent meanwhile.
    fail_next({out_of_credit});
    const auto second = type("second");
    ASSERT_TRUE(reaches(second, wire::ReplyStatus::waiting));
    EXPECT_EQ(stored(second)->reply, kept->reply);

    // The retry sends the oldest one; it fails again and gets its texts back, then the next retry succeeds
    // and releases the other.
    ASSERT_TRUE(reaches(first, wire::ReplyStatus::done));
    ASSERT_TRUE(reaches(second, wire::ReplyStatus::done));
    EXPECT_EQ(stored(second)->reply, "reply to second");
}

TEST_F(WaitingLine, TheBackOffGrowsAndStaysAtItsLongestDelay) {
    varnel_test::LogCapture log;
    fail_next({out_of_credit, out_of_credit, out_of_credit, out_of_credit});
    const auto id = type("keep trying");
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::done));
    const auto scheduled = log.matching("trying the agent again in");
    ASSERT_EQ(scheduled.size(), 4u);
    EXPECT_NE(scheduled[0].find("in 0.1 s"), std::string::npos) << scheduled[0];
    EXPECT_NE(scheduled[1].find("in 0.2 s"), std::string::npos) << scheduled[1];
    EXPECT_NE(scheduled[2].find("in 0.3 s"), std::string::npos) << scheduled[2];
    EXPECT_NE(scheduled[3].find("in 0.3 s"), std::string::npos) << scheduled[3];
}

TEST_F(WaitingLine, ACaptureWaitingForAnotherAgentHoldsNothingUp) {
    const auto other = type("for another agent");
    ASSERT_TRUE(reaches(other, wire::ReplyStatus::done));
    ASSERT_TRUE(pipeline().with_store([&](store::Store& s) {
        return s.set_dispatch(other, "hermes", std::nullopt, wire::ReplyStatus::waiting, "waiting for Hermes",
                              "waiting");
    }));
    const auto mine = type("for this agent");
    ASSERT_TRUE(reaches(mine, wire::ReplyStatus::done));
    EXPECT_EQ(stored(other)->reply_status, wire::ReplyStatus::waiting);
}

TEST_F(WaitingLine, AfterWaitingARefusalFailsWhileAnAgentThatCannotTakeItKeepsItWaiting) {
    fail_next({out_of_credit, "Hermes chat: couldn't connect", "Hermes chat: HTTP 400 bad request"});
    const auto id = type("refused in the end");
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::waiting));
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::failed));
    EXPECT_TRUE(stored(id)->reply->starts_with("[error] Hermes chat: HTTP 400 bad request"))
        << *stored(id)->reply;
    EXPECT_EQ(agent->calls().size(), 3u);
}

TEST(Refusal, OnlyARefusalOfTheRequestItselfCounts) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"Hermes chat: HTTP 400 bad request", true},
        {"Hermes chat: HTTP 404 not found", true},
        {"Hermes chat: HTTP 402 Payment Required", false},
        {"Hermes chat: HTTP 408 timeout", false},
        {"Hermes chat: HTTP 429 slow down", false},
        {"Hermes chat: HTTP 503 unavailable", false},
        {"Hermes chat: couldn't connect", false},
        {"HTTP 4000 is no status", false},
        {"ends with HTTP 40", false},
    };
    for (const auto& [text, refused] : cases) {
        EXPECT_EQ(varnel_server::captures::turns::refused_by_agent(text), refused) << text;
    }
}

} // namespace
} // namespace pipeline_test
