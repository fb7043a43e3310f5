// The agent registry in the real server: its workspace at start-up, by destination, and the agent
// settings routes against the fake Hermes and the fake command-line agents.

#include "server/store/store.hpp"
#include "server_fixture.hpp"
#include "tests/support/agent_shapes.hpp"
#include "tests/support/fake_agents.hpp"
#include "tests/support/fake_hermes.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using nlohmann::ordered_json;
using varnel_test::ServerProcess;
namespace store = varnel_server::store;

namespace {

// A server with or without a destination.
class AgentWorkspace : public server_test::ServerTest {
protected:
    // An empty destination leaves the variable out of the environment instead of setting it to an
    // empty string.
    ServerProcess& launch(const std::string& destination, const std::filesystem::path& data) {
        ServerProcess::Env env{{"VARNEL_DATA_DIR", data.string()}};
        if (!destination.empty()) {
            env["VARNEL_DESTINATION"] = destination;
        }
        return launch_server(env);
    }
};

// Each start gets a data directory of its own, so an "agents" directory made for one destination
// can't be taken for the work of the next.
TEST_F(AgentWorkspace, MadeOnlyForTheDestinationsWithAgents) {
    for (const std::string destination : {"no-agent", "hermes", "echo", ""}) {
        // The empty destination is given the directory name "none": joining an empty name would
        // give the data directory that holds the others.
        const auto data = data_.path() / (destination.empty() ? "none" : destination);
        auto& server = launch(destination, data);
        // Waiting for the port lets the start-up get past the workspace step. Looked at earlier, a
        // missing directory could just mean that the server had not come that far.
        ASSERT_TRUE(server.wait_for_port()) << destination << ": " << server.err();
        const bool made = std::filesystem::is_directory(data / "agents");
        EXPECT_EQ(made, destination == "no-agent" || destination == "hermes") << destination;
    }
}

TEST_F(AgentWorkspace, AWorkspaceThatCannotBeMadeStopsTheStart) {
    // A plain file takes the path where the directory should go. The stream is a temporary, so the
    // file is written and closed by the end of this statement, before the server starts.
    std::ofstream(data_.path() / "agents") << "in the way";
    auto& server = launch("no-agent", data_.path());
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_TRUE(server.err().starts_with("Error: preparing the local agent workspace: ")) << server.err();
}

const std::string thread = "00000000-0000-4000-8000-000000000001";
const std::string context_text =
    "Changing agent or model starts a new native session with a compact digest of the opening and recent "
    "exchanges (long messages and older details may be omitted). Active and queued messages keep their "
    "original selection.";

// What a server with agents answers on the agent settings routes.
class AgentSettings : public server_test::ServerTest {
protected:
    // Claude Code is played as signed out, which is why the catalog test expects it as unavailable
    // with a sign-in hint.
    void SetUp() override { fakes_.play({{"claude", {{"auth", varnel_test::real::claude_signed_out()}}}}); }

    // Connects the server to both kinds of fakes. Whatever a test wants the start-up check to
    // find, such as model options or a stored thread, has to be set up before this call.
    void start(const std::string& destination) {
        ServerProcess::Env env = fake_agents_env();
        env["VARNEL_HERMES_URL"] = hermes_.url();
        env["VARNEL_HERMES_KEY"] = "k";
        if (!destination.empty()) {
            env["VARNEL_DESTINATION"] = destination;
        }
        start_server(env);
    }

    // A thread stored before the server starts, whose only capture went to Codex with a model.
    void store_thread_sent_to_codex() {
        // The store is opened directly on the data directory and closed when this function
        // returns. The function returns void because the ASSERT macros need that.
        auto db = store::Store::open(data_.path()).value();
        ASSERT_TRUE(db.create(thread, "watch", "2026-01-01T10:00:00.000Z", std::nullopt, false));
        ASSERT_TRUE(db.finish(thread, "hello"));
        ASSERT_TRUE(db.freeze_agent(thread, {"codex", "gpt-5"}));
    }

    varnel_test::FakeAgents fakes_;
    varnel_test::FakeHermes hermes_;
};

TEST_F(AgentSettings, TheCatalogAndTheAutomaticChoice) {
    hermes_.model_options(varnel_test::Reply::json(200, R"({"providers":[{"slug":"lab","models":["a"]}]})"));
    start("hermes");
    const auto answer = request("GET", "/agent-settings");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The body is compared as text, so the order of keys counts: ordered_json keeps them as
    // written, where json would sort them. No choice is stored, so Hermes is picked with an empty
    // model and "automatic" is true. The provider "lab" with its model "a" becomes the id
    // "lab::a".
    EXPECT_EQ(
        answer.body,
        ordered_json({{"selection", {{"agent", "hermes"}, {"model", ""}}},
                      {"automatic", true},
                      {"agents",
                       {{{"id", "hermes"},
                         {"name", "Hermes"},
                         {"available", true},
                         {"detail", "Uses the agent installed and signed in on your host."},
                         {"models", {{{"id", "lab::a"}, {"name", "lab \u00b7 a"}}}}},
                        {{"id", "claude"},
                         {"name", "Claude Code"},
                         {"available", false},
                         {"detail", "Run claude auth login on the host."},
                         {"models", ordered_json::array()}},
                        {{"id", "codex"},
                         {"name", "Codex"},
                         {"available", false},
                         {"detail", "Run codex login on the host."},
                         {"models", ordered_json::array()}},
                        {{"id", "t3"},
                         {"name", "T3 Code"},
                         {"available", false},
                         {"detail", "A Varnel conversation connector for T3 Code is not implemented yet. App "
                                    "handoff is separate."},
                         {"models", ordered_json::array()}}}},
                      {"context", context_text}})
            .dump());
    // The log line is waited for, as it may be written after the answer has been sent.
    EXPECT_TRUE(server_->wait_for_output(
        "INFO [server] Hermes answers: new threads go to it unless another agent is chosen"));
}

TEST_F(AgentSettings, TheStartChecksTheAgentsAndTheListIsThenServedFromWhatItFound) {
    hermes_.model_options(varnel_test::Reply::json(200, R"({"providers":[{"slug":"lab","models":["a"]}]})"));
    start("hermes");
    // The wait puts the start's own check before the request. Without it, the single fetch counted
    // below could have been caused by the request.
    ASSERT_TRUE(server_->wait_for_output(
        "INFO [server] Hermes answers: new threads go to it unless another agent is chosen"));
    EXPECT_EQ(request("GET", "/agent-settings").status, 200);
    EXPECT_EQ(hermes_.requests_to("GET", "/api/model/options").size(), 1u);
}

TEST_F(AgentSettings, ChoicesAreCheckedAgainstTheCatalogAndStored) {
    hermes_.model_options(varnel_test::Reply::json(200, R"({"providers":[{"slug":"lab","models":["a"]}]})"));
    store_thread_sent_to_codex();
    start("hermes");
    // `outcome` is the status, a blank and the error text, as error_of gives it. A success has no
    // error text, hence "200 " with the blank at the end.
    struct Case {
        std::string target;
        std::string body;
        std::string outcome;
    };
    const std::string thread_settings = "/conversations/" + thread + "/agent-settings";
    // The cases share one server and run in order. The two accepted ones have different targets,
    // the default and the thread, so the second does not overwrite the first and both can be read
    // back below. Hermes offers just "lab::a" here, so "lab::b" is refused, while an empty model
    // passes.
    const Case cases[] = {
        {"/agent-settings", R"({"agent":"nobody","model":""})", "400 Unknown agent"},
        {"/agent-settings", R"({"agent":"claude","model":""})", "400 Run claude auth login on the host."},
        {"/agent-settings", R"({"agent":"t3","model":""})",
         "400 A Varnel conversation connector for T3 Code is not implemented yet. App handoff is separate."},
        {"/agent-settings", R"({"agent":"hermes","model":"lab::b"})",
         "400 This model is not available for the selected agent. Refresh the list."},
        {"/agent-settings", R"({"agent":"hermes"})", "400 missing field `model`"},
        {"/agent-settings", R"({"agent":"hermes","model":"","x":1})",
         "400 x: unknown field `x`, expected `agent` or `model`"},
        {"/conversations/00000000-0000-4000-8000-000000000009/agent-settings",
         R"({"agent":"hermes","model":""})", "404 unknown conversation"},
        {"/agent-settings", R"({"agent":"hermes","model":"lab::a"})", "200 "},
        {thread_settings, R"({"agent":"hermes","model":""})", "200 "},
    };
    for (const auto& c : cases) {
        const auto answer = request("PUT", c.target, c.body);
        EXPECT_EQ(error_of(answer), c.outcome) << c.body;
        if (answer.status == 200) {
            EXPECT_EQ(answer.body, R"({"ok":true})");
        }
    }
    // A second handle on the data, opened while the server runs, shows what was really stored. The
    // empty id holds the default choice made through /agent-settings.
    auto db = store::Store::open(data_.path()).value();
    EXPECT_EQ(db.agent_selection("").value(), (varnel_server::agents::Selection{"hermes", "lab::a"}));
    EXPECT_EQ(db.agent_selection(thread).value(), (varnel_server::agents::Selection{"hermes", ""}));

    const auto defaults = json::parse(request("GET", "/agent-settings").body);
    EXPECT_EQ(defaults["selection"], json({{"agent", "hermes"}, {"model", "lab::a"}}));
    // Once a default is stored, the choice no longer counts as automatic.
    EXPECT_EQ(defaults["automatic"], false);
}

TEST_F(AgentSettings, AThreadFollowsTheAgentItUsedLast) {
    store_thread_sent_to_codex();
    start("hermes");
    // Nothing was chosen for this thread, so the answer comes from its capture. It names Codex
    // even though the catalog test, with the same fakes, lists Codex as unavailable.
    const auto answer = json::parse(request("GET", "/conversations/" + thread + "/agent-settings").body);
    EXPECT_EQ(answer["selection"], json({{"agent", "codex"}, {"model", "gpt-5"}}));
    EXPECT_EQ(answer["automatic"], false);
    // Reading an unknown conversation gives another text than writing to it, which answers
    // "unknown conversation".
    EXPECT_EQ(error_of(request("GET", "/conversations/00000000-0000-4000-8000-000000000009/agent-settings")),
              "404 no such conversation");
}

TEST_F(AgentSettings, WithoutAnyAgentConnectedNothingCanBeChosen) {
    start("no-agent");
    const auto answer = json::parse(request("GET", "/agent-settings").body);
    EXPECT_EQ(answer["selection"], json({{"agent", "none"}, {"model", ""}}));
    EXPECT_EQ(answer["automatic"], true);
    // The loop would pass on an empty list; the check of the first agent's detail after it would
    // not.
    for (const auto& agent : answer["agents"]) {
        EXPECT_FALSE(agent["available"].get<bool>()) << agent.dump();
    }
    EXPECT_EQ(answer["agents"][0]["detail"], "Set up Hermes and its API key on the host.");
    // The refusal depends on the destination: under "hermes" the same request is answered with the
    // sign-in hint alone.
    EXPECT_EQ(error_of(request("PUT", "/agent-settings", R"({"agent":"claude","model":""})")),
              "400 Install Claude Code and run claude auth login on the host.");
    EXPECT_TRUE(server_->wait_for_output(
        "no agent connected (Hermes, Claude Code, Codex): captures are saved until one is"));
}

TEST_F(AgentSettings, DisabledWithoutAgents) {
    for (const std::string destination : {"echo", ""}) {
        start(destination);
        EXPECT_EQ(error_of(request("GET", "/agent-settings")),
                  "400 Agent selection is disabled on this test/local-only server");
        EXPECT_EQ(error_of(request("PUT", "/agent-settings", R"({"agent":"hermes","model":""})")),
                  "400 Agent selection is disabled on this server");
        // The thread was not stored here, yet the answer is 400 and not 404: the disabled check
        // comes before the look-up of the conversation.
        EXPECT_EQ(error_of(request("PUT", "/conversations/" + thread + "/agent-settings",
                                   R"({"agent":"hermes","model":""})")),
                  "400 Agent selection is disabled on this server");
        // Ends this server before the next round starts another one in the same fixture.
        server_.reset();
    }
}

} // namespace
