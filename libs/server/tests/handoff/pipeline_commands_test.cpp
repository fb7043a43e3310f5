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
#include <nlohmann/json.hpp>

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
            // Kept before the answer is stored: a test that sees the stored answer then finds the id here.
            {
                const std::lock_guard lock(mutex_);
                offered_.push_back(id);
            }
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

// The fake `claude` as the thread's agent, chosen for every thread.
class HandoffCommandsWithClaude : public PipelineTest {
protected:
    void SetUp() override {
        const nlohmann::ordered_json turn = {
            {"stdout", nlohmann::ordered_json{{"session_id", "s1"}, {"result", "Watch: Ok\n\nOk"}}.dump()}};
        fakes.play({{"claude", {{"auth", {{"stdout", R"({"loggedIn": true})"}}}, {"turn", turn}}}});
        start({});
        pipeline().agent_picker().enable_agents(varnel_server::agents::Agents::make(
            runtime.blocking(), {"http://127.0.0.1:9", "k", 1, 1}, fakes.workspace()));
        pipeline().with_store([](store::Store& s) {
            ASSERT_TRUE(s.set_agent_selection("", {"claude", ""}));
        });
        pipeline().hand_off().set_handoff_answer(fake.answer());
    }

    // The starts of `claude` turns (not its sign-in checks or model discoveries).
    std::vector<nlohmann::ordered_json> turns() const {
        std::vector<nlohmann::ordered_json> found;
        for (auto& start : fakes.starts()) {
            const auto argv = start["argv"].get<std::vector<std::string>>();
            if (start["program"] == "claude" && !argv.empty() && argv.front() == "-p" &&
                std::ranges::find(argv, "--input-format") == argv.end()) {
                found.push_back(std::move(start));
            }
        }
        return found;
    }

    // The session each turn resumed, empty for a new one.
    std::vector<std::string> resumed() const {
        std::vector<std::string> sessions;
        for (const auto& turn : turns()) {
            const auto argv = turn["argv"].get<std::vector<std::string>>();
            const auto at = std::ranges::find(argv, "--resume");
            sessions.push_back(at != argv.end() && at + 1 != argv.end() ? *(at + 1) : "");
        }
        return sessions;
    }

    // What each turn read on its standard input.
    std::vector<std::string> inputs() const {
        std::vector<std::string> read;
        const auto events = fakes.calls();
        for (const auto& turn : turns()) {
            for (const auto& event : events) {
                if (event["pid"] == turn["pid"] && event.contains("stdin")) {
                    read.push_back(event["stdin"]);
                }
            }
        }
        return read;
    }

    varnel_test::FakeAgents fakes;
    FakeAnswer fake;
};

TEST_F(HandoffCommandsWithClaude, AnAgentNewToTheThreadIsShownNoCommand) {
    const auto command = type("Hand off to T3 Code");
    ASSERT_TRUE(reaches(command, wire::ReplyStatus::done));
    const auto message = type("Fix the login", command);
    ASSERT_TRUE(reaches(message, wire::ReplyStatus::done));
    const auto read = inputs();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_NE(read[0].find("Fix the login"), std::string::npos) << read[0];
    EXPECT_EQ(read[0].find("Hand off"), std::string::npos) << read[0];
    EXPECT_EQ(read[0].find("Context digest"), std::string::npos) << read[0];
}

TEST_F(HandoffCommandsWithClaude, ACommandBetweenTwoMessagesKeepsTheAgentsSession) {
    const auto first = type("one");
    ASSERT_TRUE(reaches(first, wire::ReplyStatus::done));
    ASSERT_EQ(stored(first)->destination_ref, "s1");
    const auto command = type("cancel handoff", first);
    ASSERT_TRUE(reaches(command, wire::ReplyStatus::done));
    const auto second = type("two", first);
    ASSERT_TRUE(reaches(second, wire::ReplyStatus::done));
    EXPECT_EQ(resumed(), (std::vector<std::string>{"", "s1"}));
    EXPECT_EQ(fake.offered(), (std::vector<std::string>{first, command, second}));
}

} // namespace
} // namespace pipeline_test
