// The frame both local agents share: stopping, the time limit, the program's environment and start failures.

#include "local_agent_fixture.hpp"
#include "server/agents/local.hpp"
#include "tests/support/fake_agents.hpp"

#include <algorithm>
#include <cstdlib>

namespace agents = varnel_server::agents;
namespace traits = varnel_server::traits;
using nlohmann::ordered_json;
using varnel_test::LocalAgentTest;

namespace {

const traits::Source typed_on_desktop{"desktop", std::nullopt, false};

// Answers one turn with «Watch: Hi» on either agent.
const ordered_json answering = ordered_json::parse(R"({
  "claude": {"turn": {"stdout": "{\"session_id\":\"s1\",\"result\":\"Watch: Hi\",\"is_error\":false}"}},
  "codex": {
    "thread/start": [[{"respond": {"thread": {"id": "t1"}}}]],
    "turn/start": [[{"respond": {}}, {"delta": "Watch: Hi"},
                    {"send": {"method": "turn/completed", "params": {"turn": {"status": "completed"}}}}]]
  }
})");

// Takes the turn and then never answers.
const ordered_json hanging = ordered_json::parse(R"({
  "claude": {"turn": {"hang": true}},
  "codex": {"thread/start": [[{"respond": {"thread": {"id": "t1"}}}]],
            "turn/start": [[{"respond": {}}, {"hang": true}]]}
})");

} // namespace

// The tests dispatch a turn through agents::Local and drive it with run(). Afterwards they compare
// the outcome with what the hooks and the fake programs recorded.
class LocalFrame : public LocalAgentTest {
protected:
    // Any name but "claude" gives the codex program.
    std::filesystem::path program(const std::string& agent) const {
        return agent == "claude" ? fakes_.claude() : fakes_.codex();
    }

    // Whether the program is in the middle of its turn: it read the prompt, or was asked to start the turn.
    bool turn_taken(const varnel_test::HookRecorder& hooks) const {
        // Asked first, so the record of the programs is read only after this recorder has seen a
        // hand-off.
        if (hooks.handed_off() == 0) {
            return false;
        }
        const auto events = fakes_.calls();
        // The agents show it differently: claude by an event with "stdin", codex by a received
        // "turn/start". A message without a method yields an empty string here and does not match.
        return std::any_of(events.begin(), events.end(), [](const ordered_json& event) {
            return event.contains("stdin") ||
                   (event.contains("received") && event["received"].value("method", "") == "turn/start");
        });
    }
};

TEST_F(LocalFrame, StopAndTheTimeLimitEndTheTurnAndKillTheProgram) {
    struct Case {
        std::string agent;
        bool stop; // else the time limit runs out
        std::string error;
    };
    const Case cases[] = {
        {"claude", true, "turn cancelled"},
        {"codex", true, "turn cancelled"},
        {"claude", false, "Agent timed out after 10 minutes"},
        {"codex", false, "Agent timed out after 10 minutes"},
    };
    // The programs never answer, so only the stop or the time limit can end a turn.
    fakes_.play(hanging);
    std::size_t started = 0;
    for (const Case& c : cases) {
        const std::string label = c.agent + (c.stop ? " stopped" : " timed out");
        // A new recorder for each case: the hand-off and the run handle of the case before would
        // otherwise trigger the stop too early and on the wrong turn.
        varnel_test::HookRecorder hooks;
        // The stop cases keep the normal limit so that it cannot run out first. The others get two
        // seconds, and the error expected for them still speaks of ten minutes.
        agents::Local local(program(c.agent), fakes_.workspace(), c.agent, "",
                            c.stop ? agents::turn_limit : std::chrono::milliseconds(2000));
        if (c.stop) {
            // Set up before run(), whose event loop drives this watcher and the turn together. The
            // stop is a coroutine and the callback is not, so it is spawned on the same loop.
            when([this, &hooks] { return turn_taken(hooks); },
                 [this, &hooks] { boost::asio::co_spawn(io_, hooks.run()->stop(), boost::asio::detached); });
        }
        const auto began = std::chrono::steady_clock::now();
        const auto result =
            run(local.dispatch("thread", "hello", std::nullopt, typed_on_desktop, hooks.hooks()));
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20)) << label;
        EXPECT_EQ(result, traits::Outcome<traits::Dispatched>(std::unexpected(c.error))) << label;
        // The fakes are shared by the cases and keep counting: the third case reads start number
        // 2.
        const pid_t pid = started_pid(started++);
        EXPECT_TRUE(varnel_test::process_gone(pid)) << label << ": the program still runs";
        EXPECT_EQ(hooks.approvals(), 0);
    }
}

TEST_F(LocalFrame, AStopBeforeTheTurnWaitsIsKept) {
    // The programs would answer properly, so "turn cancelled" can only come from the early stop.
    fakes_.play(answering);
    for (const std::string agent : {"claude", "codex"}) {
        hooks_.on_started = [](const std::shared_ptr<traits::Run>& run) {
            // Stopped at once, before the turn has begun to wait for its program.
            boost::asio::io_context elsewhere;
            // A loop of its own lets the stop finish inside the hook. Spawned on io_, it would run
            // only after the hook had returned to the turn.
            boost::asio::co_spawn(elsewhere, run->stop(), boost::asio::detached);
            elsewhere.run();
        };
        agents::Local local(program(agent), fakes_.workspace(), agent, "");
        const auto result =
            run(local.dispatch("thread", "hello", std::nullopt, typed_on_desktop, hooks_.hooks()));
        EXPECT_EQ(result, traits::Outcome<traits::Dispatched>(std::unexpected(std::string("turn cancelled"))))
            << agent;
    }
}

TEST_F(LocalFrame, ALocalTurnIsNeverSteered) {
    fakes_.play(answering);
    agents::Local local(fakes_.claude(), fakes_.workspace(), "claude", "");
    ASSERT_TRUE(run(local.dispatch("thread", "hello", std::nullopt, typed_on_desktop, hooks_.hooks())));
    // Named so because `run` would hide the fixture's method, which the lines below still call.
    const auto run_handle = hooks_.run();
    ASSERT_NE(run_handle, nullptr);
    // Steering is declined with a false value, not with an error.
    EXPECT_EQ(run(run_handle->steer("more", typed_on_desktop)), traits::Outcome<bool>(false));
    // The turn is already over, and stopping it still succeeds.
    EXPECT_TRUE(run(run_handle->stop()));
    EXPECT_TRUE(run(run_handle->stop())) << "stopping twice";
    EXPECT_EQ(run(run_handle->steer("more", typed_on_desktop)), traits::Outcome<bool>(false));
}

TEST_F(LocalFrame, TheProgramsDoNotSeeTheServersSecrets) {
    const char* withheld[] = {"VARNEL_TOKEN", "VARNEL_HERMES_KEY", "VARNEL_DATA_DIR", "CLAUDECODE"};
    // Set in the test's own process, because that is the environment the programs' one is made
    // from.
    for (const char* name : withheld) {
        ::setenv(name, "secret", 1);
    }
    ::setenv("AGENT_SETTING", "kept", 1);
    fakes_.play(answering);
    for (const std::string agent : {"claude", "codex"}) {
        agents::Local local(program(agent), fakes_.workspace(), agent, "");
        // Does not leave the test on failure, so the variables are still unset below and do not
        // reach later tests.
        EXPECT_TRUE(run(local.dispatch("thread", "hello", std::nullopt, typed_on_desktop, hooks_.hooks())))
            << agent;
    }
    for (const char* name : withheld) {
        ::unsetenv(name);
    }
    ::unsetenv("AGENT_SETTING");

    const auto starts = fakes_.starts();
    // Without both starts the loop below would check too little and could pass for nothing.
    ASSERT_EQ(starts.size(), 2u);
    for (const auto& start : starts) {
        const auto names = start["env"].get<std::vector<std::string>>();
        const auto has = [&](const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        for (const char* name : withheld) {
            EXPECT_FALSE(has(name)) << start["program"] << " sees " << name;
        }
        // The other half of the rule: ordinary variables do get through, so an environment that
        // was simply emptied would fail here.
        for (const char* name : {"AGENT_SETTING", "PATH", "HOME", "FAKE_AGENT_DIR"}) {
            EXPECT_TRUE(has(name)) << start["program"] << " lacks " << name;
        }
    }
}

TEST_F(LocalFrame, AProgramThatCannotStartGivesTheSystemsReason) {
    for (const std::string agent : {"claude", "codex"}) {
        // The folder "absent" is not created by the test, so the system reports a missing file.
        agents::Local local(fakes_.workspace() / "absent" / agent, fakes_.workspace(), agent, "");
        const auto result =
            run(local.dispatch("thread", "hello", std::nullopt, typed_on_desktop, hooks_.hooks()));
        // Has to end the test, since error() may not be read from a successful result.
        ASSERT_FALSE(result) << agent;
        EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
        // The recorder serves both agents, so zero here means that neither turn was handed off.
        EXPECT_EQ(hooks_.handed_off(), 0);
    }
}
