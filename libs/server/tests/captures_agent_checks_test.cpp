// When the pipeline asks which agents answer: the quick check for a thread without an agent, which asks
// Hermes alone while the list is stale, and the checks of the tasks that hold only a weak handle.

#include "local_agent_fixture.hpp"
#include "server/agents/agents.hpp"
#include "server/captures/pipeline.hpp"
#include "tests/support/fake_hermes.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace agents = varnel_server::agents;
namespace captures = varnel_server::captures;
namespace store = varnel_server::store;
using varnel_test::Reply;

class AgentChecks : public varnel_test::LocalAgentTest {
protected:
    void SetUp() override {
        LocalAgentTest::SetUp();
        hermes_.model_options(Reply::json(200, R"({"providers":[{"slug":"lab","models":["a"]}]})"));
        // Claude Code and Codex would answer too, if they were asked.
        const nlohmann::ordered_json catalog = {
            {"type", "control_response"},
            {"response", {{"response", {{"models", {{{"value", "default"}}}}}}}}};
        const nlohmann::ordered_json listing = {{"lines", nlohmann::ordered_json::array({catalog.dump()})}};
        fakes_.play({{"claude", {{"models", listing}}}});
    }

    std::shared_ptr<agents::Agents> install(std::string key) {
        auto registry =
            agents::Agents::make(pool_, {hermes_.url(), std::move(key), 1, 1}, fakes_.workspace());
        pipeline_.agent_picker().enable_agents(registry);
        return registry;
    }
    std::size_t hermes_asked() const { return hermes_.requests_to("GET", "/api/model/options").size(); }

    varnel_test::FakeHermes hermes_;
    boost::asio::thread_pool pool_{2};
    // The pipeline's steps run here, as in the server.
    boost::asio::thread_pool store_{1};
    varnel_test::TempDir dir_;
    // Never run: the tasks the pipeline starts itself stay parked, so each test runs the checks it means to.
    boost::asio::io_context parked_;
    captures::Captures pipeline_ = captures::Captures::create({parked_.get_executor(), &pool_, &store_},
                                                              store::Store::open(dir_.path()).value(),
                                                              nullptr, nullptr, nullptr, nullptr, {});
};

TEST_F(AgentChecks, AStaleListAsksHermesAloneWhenItAnswers) {
    const auto registry = install("k");
    run(pipeline_.agent_picker().check_agents_to_pick(registry));
    EXPECT_EQ(fakes_.starts().size(), 0u);
    EXPECT_EQ(hermes_asked(), 1u);
    EXPECT_EQ(registry->automatic(), (agents::Selection{"hermes", ""}));
    // Hermes was noted, but the list was not checked: the next quick check asks Hermes again.
    EXPECT_FALSE(registry->is_fresh());
}

TEST_F(AgentChecks, WithoutAHermesKeyEveryAgentIsAsked) {
    const auto registry = install("");
    run(pipeline_.agent_picker().check_agents_to_pick(registry));
    EXPECT_GT(fakes_.starts().size(), 0u);
    EXPECT_EQ(hermes_asked(), 0u);
    EXPECT_EQ(registry->automatic(), (agents::Selection{"claude", ""}));
    EXPECT_TRUE(registry->is_fresh());

    // Within the fresh period nothing is asked again, by either check.
    const auto started = fakes_.starts().size();
    run(pipeline_.agent_picker().check_agents_to_pick(registry));
    run(captures::turns::AgentPicker::check_agents_soon(pipeline_.downgrade()));
    EXPECT_EQ(fakes_.starts().size(), started);
}

TEST_F(AgentChecks, TheScheduledCheckAsksEveryAgentAgain) {
    const auto registry = install("k");
    run(pipeline_.agent_picker().check_agents(registry));
    EXPECT_EQ(hermes_asked(), 1u);
    run(captures::turns::AgentPicker::agent_check(std::chrono::milliseconds(10), pipeline_.downgrade()));
    EXPECT_EQ(hermes_asked(), 2u);
}

TEST_F(AgentChecks, TasksEndOnceThePipelineIsGone) {
    const auto registry = install("k");
    const auto weak = pipeline_.downgrade();
    pipeline_ = captures::Captures::create({parked_.get_executor(), &pool_, &store_},
                                           store::Store::open(dir_.path() / "other").value(), nullptr,
                                           nullptr, nullptr, nullptr, {});
    run(captures::turns::AgentPicker::check_agents_soon(weak));
    run(captures::turns::AgentPicker::check_agents_to_pick_soon(weak));
    run(captures::turns::AgentPicker::agent_check(std::chrono::milliseconds(1), weak));
    EXPECT_EQ(hermes_asked(), 0u);
    EXPECT_EQ(fakes_.starts().size(), 0u);
}

TEST_F(AgentChecks, InstallingTheRegistryChecksSoonAndOnlyTheFirstOneCounts) {
    const auto pipeline = captures::Captures::create({io_.get_executor(), &pool_, &store_},
                                                     store::Store::open(dir_.path() / "own").value(), nullptr,
                                                     nullptr, nullptr, nullptr, {});
    const auto registry = agents::Agents::make(pool_, {hermes_.url(), "k", 1, 1}, fakes_.workspace());
    pipeline.agent_picker().enable_agents(registry);
    pipeline.agent_picker().enable_agents(
        agents::Agents::make(pool_, {hermes_.url(), "k", 1, 1}, fakes_.workspace()));
    const auto settled = [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
        for (int i = 0; i < 250 && !registry->is_fresh(); ++i) {
            tick.expires_after(std::chrono::milliseconds(20));
            co_await tick.async_wait(boost::asio::use_awaitable);
        }
        // Time for a second check, had one been scheduled.
        tick.expires_after(std::chrono::milliseconds(300));
        co_await tick.async_wait(boost::asio::use_awaitable);
    };
    run(settled());
    EXPECT_TRUE(registry->is_fresh());
    EXPECT_EQ(pipeline.agent_picker().agents(), registry);
    EXPECT_EQ(hermes_asked(), 1u);
}
