// Handoff commands in the pipeline: a capture whose words are a command is marked for the handoff and
// offered to its answer, never to the agent, and the agent's session and view of the thread go on as if
// the command were not there. Until the handoff is enabled, such words are a message like any other.
#include "../pipeline_fixture.hpp"
#include "server/agents/agents.hpp"
#include "server/captures/pipeline.hpp"
#include "tests/support/fake_agents.hpp"
#include "tests/support/fake_workers.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <mutex>

namespace pipeline_test {
namespace {

using varnel_test::DispatchCall;
using varnel_test::FakeDestination;

// Answers every capture marked for the handoff with "Prepared." and leaves the rest to the agent; keeps
// the ids it was offered.
class FakeAnswer {
public:
    captures::HandoffAnswer answer() {
        return [this](captures::Captures pipeline, std::string id) -> asio::awaitable<bool> {
            // Named, not a temporary inside the co_await (see blocking.hpp).
            auto mark = [id](store::Store& s) -> store::Result<bool> {
                auto capture = s.get(id);
                if (!capture || !*capture || (*capture)->destination != "handoff") {
                    return false;
                }
                auto done = s.set_dispatch(id, "handoff", std::nullopt, wire::ReplyStatus::done, "Prepared.",
                                           "Prepared.");
                if (!done) {
                    return std::unexpected(done.error());
                }
                return true;
            };
            const auto answered = co_await pipeline.on_store(std::move(mark));
            {
                const std::lock_guard lock(mutex_);
                offered_.push_back(id);
            }
            co_return answered.value_or(false);
        };
    }

    std::vector<std::string> offered() const {
        const std::lock_guard lock(mutex_);
        return offered_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> offered_;
};

class HandoffCommands : public PipelineTest {
protected:
    void SetUp() override {
        agent->behave([](DispatchCall call,
                         traits::Hooks) -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
            co_return traits::Dispatched{call.session.value_or("fresh-session"), "ok", "ok", std::nullopt};
        });
        start({.destination = agent, .titles = nullptr, .cleaner = nullptr});
    }

    std::shared_ptr<FakeDestination> agent = std::make_shared<FakeDestination>("echo");
    FakeAnswer fake;
};

TEST_F(HandoffCommands, ACommandIsAnsweredByTheHandoffAndNeverReachesTheAgent) {
    pipeline().hand_off().set_handoff_answer(fake.answer());
    const auto command = type("Hand off to T3 Code.");
    ASSERT_TRUE(reaches(command, wire::ReplyStatus::done));
    EXPECT_EQ(stored(command)->destination, "handoff");
    EXPECT_EQ(stored(command)->reply, "Prepared.");

    const auto message = type("Fix the login", command);
    ASSERT_TRUE(reaches(message, wire::ReplyStatus::done));
    EXPECT_EQ(fake.offered(), (std::vector<std::string>{command, message}));
    const auto calls = agent->calls();
    ASSERT_EQ(calls.size(), 1u);
    // The command left no trace in what the agent was shown.
    EXPECT_EQ(calls[0].message, "Fix the login");
    EXPECT_EQ(stored(message)->destination, "echo");
}

TEST_F(HandoffCommands, ACommandBetweenTwoMessagesKeepsTheAgentsSession) {
    pipeline().hand_off().set_handoff_answer(fake.answer());
    const auto first = type("one");
    ASSERT_TRUE(reaches(first, wire::ReplyStatus::done));
    const auto command = type("cancel handoff", first);
    ASSERT_TRUE(reaches(command, wire::ReplyStatus::done));
    const auto second = type("two", first);
    ASSERT_TRUE(reaches(second, wire::ReplyStatus::done));
    const auto calls = agent->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].session, "fresh-session");
    EXPECT_EQ(calls[1].message, "two");
}

TEST_F(HandoffCommands, UntilTheHandoffIsEnabledTheWordsAreAMessage) {
    const auto id = type("hand off to T3 Code");
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::done));
    EXPECT_EQ(stored(id)->destination, "echo");
    ASSERT_EQ(agent->calls().size(), 1u);
}

class HandoffCommandsWithoutAgent : public PipelineTest {
protected:
    FakeAnswer fake;
};

TEST_F(HandoffCommandsWithoutAgent, ACommandIsStillAnswered) {
    pipeline().hand_off().set_handoff_answer(fake.answer());
    const auto command = type("handoff");
    ASSERT_TRUE(reaches(command, wire::ReplyStatus::done));
    EXPECT_EQ(fake.offered(), std::vector<std::string>{command});
    // An ordinary message stays here, as it does with no agent.
    const auto message = type("Fix the login", command);
    EXPECT_EQ(stored(message)->reply_status, wire::ReplyStatus::none);
}

} // namespace

namespace {

// With an agent registry and no agent chosen for the thread: a message waits for the choice, a handoff
// command does not.
TEST(HandoffCommandsWithRegistry, ACommandWaitsForNoAgentChoice) {
    varnel_test::FakeAgents fakes;
    varnel_test::TempDir dir;
    boost::asio::thread_pool pool{1};
    // Never run: the agent check that installing the registry schedules stays parked.
    boost::asio::io_context parked;
    captures::Captures pipeline =
        captures::Captures::create({parked.get_executor(), &pool}, store::Store::open(dir.path()).value(),
                                   nullptr, nullptr, nullptr, nullptr, {});
    pipeline.agent_picker().enable_agents(
        varnel_server::agents::Agents::make(pool, {"http://127.0.0.1:9", "", 1, 1}, fakes.workspace()));
    FakeAnswer fake;
    pipeline.hand_off().set_handoff_answer(fake.answer());
    pipeline.with_store([&](store::Store& s) {
        ASSERT_TRUE(s.create(uuid(1), "watch", "2026-01-01T10:00:00.000Z", std::nullopt, false));
        ASSERT_TRUE(s.finish(uuid(1), "Fix the login"));
        ASSERT_TRUE(s.create(uuid(2), "watch", "2026-01-01T10:01:00.000Z", uuid(1), false));
        ASSERT_TRUE(s.finish(uuid(2), "Hand off to T three code."));
    });
    auto state = pipeline.lock();
    EXPECT_TRUE(pipeline.agent_picker().agent_unpicked(*state, uuid(1)));
    EXPECT_FALSE(pipeline.agent_picker().agent_unpicked(*state, uuid(2)));
}

} // namespace
} // namespace pipeline_test
