// Captures kept while no agent answers, in a pipeline with the registry: the availability check that comes
// a set time after a capture found no agent, asks every agent anew while any are kept, and sends them once
// one answers.

#include "pipeline_fixture.hpp"
#include "server/agents/agents.hpp"
#include "tests/support/fake_agents.hpp"
#include "tests/support/fake_hermes.hpp"

namespace pipeline_test {
namespace {

namespace agents = varnel_server::agents;
using varnel_test::Reply;

// The outside programs outlive the pipeline's tasks.
struct Outside {
    varnel_test::FakeAgents fakes;
    varnel_test::FakeHermes hermes;
};

class KeptForAnAgent : protected Outside, public PipelineTest {
protected:
    void SetUp() override { fakes.play({{"claude", {{"auth", {{"stdout", R"({"loggedIn": false})"}}}}}}); }

    // The pipeline with its registry, once the first check has found no agent.
    void begin(std::chrono::milliseconds check_delay, agents::Periods periods = {}) {
        timings.agent_check_delay = check_delay;
        start({});
        registry_ =
            agents::Agents::make(runtime.blocking(), {hermes.url(), "k", 1, 1}, fakes.workspace(), periods);
        pipeline().agent_picker().enable_agents(registry_);
        run(pipeline().agent_picker().check_agents(registry_));
        ASSERT_FALSE(registry_->automatic());
    }

    std::string say(const std::string& text) {
        auto sent =
            pipeline().typed().add_text_from(text, "desktop", std::nullopt, std::nullopt, std::nullopt);
        if (!sent) {
            throw std::runtime_error(sent.error().text());
        }
        return sent->id;
    }
    std::optional<wire::Capture> get(const std::string& id) {
        auto found = pipeline().with_store([&](store::Store& s) { return s.get(id); });
        return found ? *found : std::nullopt;
    }
    bool reaches(const std::string& id, wire::ReplyStatus status) {
        return eventually(
            [&] {
                const auto capture = get(id);
                return capture && capture->reply_status == status;
            },
            std::chrono::seconds(30));
    }
    void hermes_answers() {
        hermes.model_options(Reply::json(200, R"({"providers":[{"slug":"lab","models":["a"]}]})"));
    }
    std::size_t hermes_asked() const { return hermes.requests_to("GET", "/api/model/options").size(); }

    // A capture kept for an agent, and Hermes answering once the list found without it is stale.
    std::string kept_until_stale() {
        const std::string id = say("remember the milk");
        EXPECT_TRUE(reaches(id, wire::ReplyStatus::waiting));
        hermes_answers();
        EXPECT_TRUE(eventually([&] { return !registry_->is_fresh(); }));
        return id;
    }

    static constexpr std::chrono::milliseconds short_check{1500};
    // Far longer than any test waits: only what the test does sends the capture.
    static constexpr std::chrono::milliseconds no_check{std::chrono::minutes(10)};
    static constexpr agents::Periods short_fresh{.fresh = std::chrono::milliseconds(300)};
    std::shared_ptr<agents::Agents> registry_;
};

TEST_F(KeptForAnAgent, TheCheckAfterTheDelaySendsTheCaptureOnceAnAgentAnswers) {
    begin(short_check);
    const auto saved_from = std::chrono::steady_clock::now();
    const std::string id = say("remember the milk");
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::waiting));
    EXPECT_EQ(get(id)->reply, "Connect an agent in Varnel on your computer (Settings → Connectors). This is "
                              "sent once one is connected.");
    EXPECT_FALSE(get(id)->destination);

    // Hermes answers now, while the list found at the start is still fresh: only the timed check sends it.
    hermes_answers();
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::done));
    EXPECT_GE(std::chrono::steady_clock::now() - saved_from, short_check);
    EXPECT_EQ(get(id)->destination, "hermes");
    EXPECT_EQ(registry_->automatic(), (agents::Selection{"hermes", ""}));
}

TEST_F(KeptForAnAgent, WhileCapturesAreKeptEveryDelayAsksTheAgentsAgain) {
    begin(short_check);
    const std::string id = say("remember the milk");
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::waiting));
    const auto asked = hermes_asked();
    // Two more checks, each a new one although the last is younger than the catalog's 30 s.
    ASSERT_TRUE(eventually([&] { return hermes_asked() >= asked + 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(get(id)->reply_status, wire::ReplyStatus::waiting);

    hermes_answers();
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::done));
    EXPECT_EQ(get(id)->destination, "hermes");
}

// Reading the agent settings or choosing an agent checks the agents; what the check finds sends the kept
// captures at once, not at the next timed check.
TEST_F(KeptForAnAgent, ReadingTheSettingsSendsTheCapturesAStaleListKept) {
    begin(no_check, short_fresh);
    const std::string id = kept_until_stale();
    const auto read = run(pipeline().agent_picker().agent_settings(""));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->selection, (agents::Selection{"hermes", ""}));
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::done));
    EXPECT_EQ(get(id)->destination, "hermes");
}

TEST_F(KeptForAnAgent, ChoosingAnAgentSendsTheCapturesKeptForIt) {
    begin(no_check, short_fresh);
    const std::string id = kept_until_stale();
    const auto chosen =
        run(pipeline().agent_picker().set_agent_selection(get(id)->conversation_id, {"hermes", "lab::a"}));
    ASSERT_TRUE(chosen) << chosen.error().text();
    ASSERT_TRUE(reaches(id, wire::ReplyStatus::done));
    EXPECT_EQ(get(id)->destination, "hermes");
    EXPECT_EQ(get(id)->model, "lab::a");
}

} // namespace
} // namespace pipeline_test
