// The agent registry end to end: the real server against the fake Hermes and the fake `claude` and `codex`
// programs. The catalog and its cache, the automatic choice and its log, captures kept while no agent is
// connected, a thread's agent frozen onto its captures, and the digest a switched agent starts with.

#include "server/agents/local.hpp"
#include "server_fixture.hpp"
#include "tests/support/agent_shapes.hpp"
#include "tests/support/fake_agents.hpp"
#include "tests/support/fake_hermes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using nlohmann::ordered_json;
using varnel_test::Reply;
using varnel_test::ServerProcess;

namespace {

// Compared with the whole `reply` field of a waiting capture, so any change in the server's
// wording, down to the arrow in the settings path, has to be made here too.
constexpr std::string_view no_agent_reply = "Connect an agent in Varnel on your computer (Settings → "
                                            "Connectors). This is sent once one is connected.";
// Kept without the "INFO [server] " prefix because it serves two ways: with the prefix added it is
// a line to wait for, and bare it is the text whose first and last positions in the log are
// compared.
constexpr std::string_view nobody_line =
    "no agent connected (Hermes, Claude Code, Codex): captures are saved until one is";
// The tests put "400 " in front of this, since `choose` returns the status and the error as one
// string.
constexpr std::string_view unknown_model =
    "This model is not available for the selected agent. Refresh the list.";

// One call's script of the fake Codex, for every call of the method.
ordered_json always(std::initializer_list<ordered_json> actions) {
    // Two arrays are nested: the inner one holds the actions of a single call in order, the outer
    // one holds the calls. `always({respond(x)})` gives `[[{"respond": x}]]`. The outer `array()`
    // is spelled out because plain braces around a single JSON value may be read as a copy of it
    // instead of a list of one.
    ordered_json script = ordered_json::array();
    for (const auto& action : actions) {
        script.push_back(action);
    }
    return ordered_json::array({script});
}
ordered_json respond(const ordered_json& result) {
    // The inner braces are a name and a value, so nlohmann reads the outer pair as an object:
    // `respond(r)` becomes `{"respond": r}`, one action for the list given to `always`.
    return {{"respond", result}};
}

// What a fake `claude` turn prints: its session and its result; with a gate, once the test opens it.
ordered_json claude_answer(const std::string& session, const std::string& result,
                           const std::string& gate = {}) {
    // The session and result are dumped to text first, because `stdout` holds the characters to
    // print and not nested JSON. For "s1" and "Hi" the printed text is
    // `{"session_id":"s1","result":"Hi"}`.
    ordered_json turn = {{"stdout", ordered_json{{"session_id", session}, {"result", result}}.dump()}};
    // The key is left out altogether for an empty gate, so an ungated turn has nothing to wait
    // for. A gated one stays open until the test calls `fakes_.release` with the same name.
    if (!gate.empty()) {
        turn["wait_for"] = gate;
    }
    return turn;
}

// Which agents answer, and how their turns go.
struct Answering {
    // By default the three agents answer, so `answering({})` is the full house and a test names
    // just what differs. Designated initializers must follow the order of declaration, so a new
    // field's place matters to the callers.
    bool hermes = true;
    bool claude = true;
    bool codex = true;
    ordered_json claude_turn = ordered_json::object();
    ordered_json codex_turn = ordered_json::object(); // the methods of a turn, by name
};

// Fixture that puts the real server between scripted agents and HTTP requests. `answering` sets
// what the fakes will say, `start` launches the server pointed at them, and the request helpers
// drive it; the remaining helpers read back what the fakes recorded. Call `answering` before
// `start`, because the server looks for its agents as it comes up. It may be called again while
// the server runs, to change what later program starts and Hermes requests meet.
class RegistryServer : public server_test::ServerTest {
protected:
    void answering(const Answering& agents) {
        // An answering Hermes offers one provider with one model, which the catalog shows as id
        // "lab::a" and name "lab · a". An absent one is played by a 404 on the model list, not by
        // a closed port, and the server reports it as unreachable discovery.
        hermes_.model_options(agents.hermes
                                  ? Reply::json(200, R"({"providers":[{"slug":"lab","models":["a"]}]})")
                                  : Reply::json(404, "{}"));
        // The reply to Claude's model discovery. The "default" entry reaches the catalog as the
        // model with an empty id, named "Agent default (claude-x)", while "opus" is listed under
        // its resolved id "claude-y" with the display name "Opus".
        const ordered_json catalog = {
            {"type", "control_response"},
            {"response",
             {{"response",
               {{"models",
                 {{{"value", "default"}, {"resolvedModel", "claude-x"}},
                  {{"value", "opus"}, {"resolvedModel", "claude-y"}, {"displayName", "Opus"}}}}}}}}};
        // Signing out changes just the `auth` answer; the model list stays scripted. The catalog
        // is dumped into a single string because `lines` is a list of output lines and this reply
        // is one of them.
        ordered_json claude = {
            {"auth", {{"stdout", agents.claude ? R"({"loggedIn": true})" : R"({"loggedIn": false})"}}},
            {"models", {{"lines", ordered_json::array({catalog.dump()})}}},
            {"turn", agents.claude_turn}};
        // A null `account` is how a signed-out Codex looks, and it leads to the detail "Run codex
        // login on the host." Both branches of the choice must be `ordered_json`, hence the
        // explicit empty value. The model in `config/read` is the one named in "Agent default
        // (gpt-5)".
        ordered_json codex = {
            {"account/read", always({respond({{"account", agents.codex ? ordered_json{{"type", "apiKey"}}
                                                                       : ordered_json()}})})},
            {"model/list", always({respond({{"data", {{{"model", "gpt-5"}, {"displayName", "GPT-5"}}}}})})},
            {"config/read", always({respond({{"config", {{"model", "gpt-5"}}}})})}};
        // Turn methods are laid over the discovery ones, so a script for a method already present
        // would replace it. With the default empty object the loop does nothing, and Codex can be
        // listed but has no turn scripted.
        for (const auto& [method, script] : agents.codex_turn.items()) {
            codex[method] = script;
        }
        fakes_.play({{"claude", claude}, {"codex", codex}});
    }

    // The server with `destination`, over the data folder of that name.
    void start(const std::string& destination, const std::string& data = "data") {
        // A second start with the same `data` name finds the captures and choices of the first,
        // and a new name begins afresh. The Hermes address and key are passed whatever the
        // destination is, so a server started with "no-agent" leaves Hermes alone by choice and
        // not for want of settings.
        ServerProcess::Env env = fake_agents_env();
        env.merge(ServerProcess::Env{{"VARNEL_DATA_DIR", (data_.path() / data).string()},
                                     {"VARNEL_DESTINATION", destination},
                                     {"VARNEL_HERMES_URL", hermes_.url()},
                                     {"VARNEL_HERMES_KEY", "k"}});
        start_server(env);
    }

    // An empty `thread` reads the default for new threads, otherwise the thread's own selection.
    // The status is checked with EXPECT because ASSERT can't be used in a function that returns a
    // value.
    json settings(const std::string& thread = {}) {
        const auto answer = request("GET", thread.empty() ? "/agent-settings"
                                                          : "/conversations/" + thread + "/agent-settings");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body);
    }
    // Folds the outcome into one string for a single comparison. A success has no `error`, so it
    // reads "200 " with the trailing space; a refusal reads like "400 Unknown agent".
    std::string choose(const std::string& thread, const std::string& agent, const std::string& model) {
        const auto answer = request(
            "PUT", thread.empty() ? "/agent-settings" : "/conversations/" + thread + "/agent-settings",
            json{{"agent", agent}, {"model", model}}.dump());
        return std::to_string(answer.status) + " " + json::parse(answer.body).value("error", "");
    }

    // A typed message from the Mac; its id.
    std::string say(const std::string& text, const std::string& thread = {}) {
        // Without a thread the field is omitted and the server opens a new conversation. The id of
        // that first capture also names the conversation, which is why the tests pass the result
        // of one `say` as the `thread` of the next.
        json body{{"text", text}, {"device", "desktop"}};
        if (!thread.empty()) {
            body["conversationId"] = thread;
        }
        const auto answer = request("POST", "/messages", body.dump());
        EXPECT_EQ(answer.status, 201) << answer.body;
        return json::parse(answer.body).value("id", "");
    }
    // The fake `claude` turns started so far (not its sign-in checks or model discoveries).
    std::vector<ordered_json> claude_turns() const {
        std::vector<ordered_json> found;
        for (auto& start : fakes_.starts()) {
            // `argv` refers into `start`, so `start` may be moved into the result only once the
            // checks that read `argv` are over.
            const auto& argv = start["argv"];
            const bool discovery = std::find(argv.begin(), argv.end(), "--input-format") != argv.end();
            // The program name is tested first, so `argv.at(0)`, which throws on an empty list, is
            // not reached for a Codex start. The rest leaves out calls that don't begin with "-p"
            // and those carrying "--input-format".
            if (start["program"] == "claude" && argv.at(0) == "-p" && !discovery) {
                found.push_back(std::move(start));
            }
        }
        return found;
    }
    // What the program of this start read on its standard input.
    std::string stdin_of(const ordered_json& start) const {
        // Starts and their input are recorded as separate events and joined here by process id. An
        // empty result also means that the program hasn't read its input yet, which the
        // session-switch test uses as its signal to go on waiting.
        for (const auto& event : fakes_.calls()) {
            if (event["pid"] == start["pid"] && event.contains("stdin")) {
                return event["stdin"];
            }
        }
        return {};
    }
    // The requests of this method that the fake Codex received, in order.
    std::vector<ordered_json> codex_requests(const std::string& method) const {
        std::vector<ordered_json> found;
        for (const auto& event : fakes_.calls()) {
            // Events of other kinds have no `received`, and a received message without a `method`
            // counts as having an empty one, so neither matches a real method name.
            if (event.contains("received") && event["received"].value("method", "") == method) {
                found.push_back(event["received"]);
            }
        }
        return found;
    }
    std::size_t hermes_asked() const { return hermes_.requests_to("GET", "/api/model/options").size(); }

    // What a message typed on the Mac reaches a command-line agent as.
    static std::string prompt_for(std::string_view text) {
        // Built with the server's own `prompt`, so the tests pin down which text is sent without
        // repeating the framing around it. "desktop" must agree with the device that `say` sends.
        return varnel_server::agents::prompt({"desktop", std::nullopt, false}, text);
    }

    varnel_test::FakeAgents fakes_;
    varnel_test::FakeHermes hermes_;
};

TEST_F(RegistryServer, TheCatalogListsEveryAgentWithItsModelsAndServesItFromTheCache) {
    answering({});
    start("hermes");
    ASSERT_TRUE(server_->wait_for_output(
        "INFO [server] Hermes answers: new threads go to it unless another agent is chosen"));
    const auto answer = settings();
    const std::string available = "Uses the agent installed and signed in on your host.";
    const auto row = [](std::string id, std::string name, bool up, std::string detail, json models) {
        return json{{"id", id}, {"name", name}, {"available", up}, {"detail", detail}, {"models", models}};
    };
    const auto model = [](std::string id, std::string name) { return json{{"id", id}, {"name", name}}; };
    // The whole array is compared, so order, wording and the absence of extra fields count as
    // well. An empty model id stands for the agent's own default, with the model it resolves to in
    // brackets. T3 Code is listed too, but as unavailable and with no models.
    EXPECT_EQ(answer["agents"],
              json::array({row("hermes", "Hermes", true, available, {model("lab::a", "lab · a")}),
                           row("claude", "Claude Code", true, available,
                               {model("", "Agent default (claude-x)"), model("claude-y", "Opus")}),
                           row("codex", "Codex", true, available,
                               {model("", "Agent default (gpt-5)"), model("gpt-5", "GPT-5")}),
                           row("t3", "T3 Code", false,
                               "A Varnel conversation connector for T3 Code is not implemented yet. App "
                               "handoff is separate.",
                               json::array())}));
    EXPECT_EQ(answer["selection"], json({{"agent", "hermes"}, {"model", ""}}));
    EXPECT_EQ(answer["automatic"], true);

    // Within the 30 s every read and every choice is checked against the list found at the start: no
    // program is started and Hermes is not asked again.
    const auto started = fakes_.starts().size();
    // Gives the later comparison its meaning: if the fakes had recorded no start at all, 0 would
    // equal 0 and the cache would seem to work.
    EXPECT_GT(started, 0u);
    EXPECT_EQ(settings()["agents"], answer["agents"]);
    EXPECT_EQ(choose("", "codex", "gpt-5"), "200 ");
    EXPECT_EQ(settings()["selection"], json({{"agent", "codex"}, {"model", "gpt-5"}}));
    EXPECT_EQ(fakes_.starts().size(), started);
    // The single request is the one from the start. Two reads of the settings and one choice have
    // followed it without adding another.
    EXPECT_EQ(hermes_asked(), 1u);
}

TEST_F(RegistryServer, TheAutomaticChoiceIsTheFirstAvailableOfHermesClaudeCodeAndCodex) {
    struct Case {
        Answering agents;
        std::string chosen;
        std::string name;
    };
    // Each row takes away the agent that won the row before, so together they walk down the order
    // of preference: Hermes, then Claude Code, then Codex.
    const Case cases[] = {
        {{.hermes = true, .claude = true, .codex = true}, "hermes", "Hermes"},
        {{.hermes = false, .claude = true, .codex = true}, "claude", "Claude Code"},
        {{.hermes = false, .claude = false, .codex = true}, "codex", "Codex"},
    };
    int n = 0;
    for (const auto& c : cases) {
        answering(c.agents);
        // Each case gets its own folder, "data-1" to "data-3", so that nothing stored by the
        // server of one case can sway the choice in the next.
        start("hermes", "data-" + std::to_string(++n));
        EXPECT_TRUE(server_->wait_for_output("INFO [server] " + c.name +
                                             " answers: new threads go to it unless another agent is chosen"))
            << c.name;
        const auto answer = settings();
        EXPECT_EQ(answer["selection"], json({{"agent", c.chosen}, {"model", ""}})) << c.name;
        EXPECT_EQ(answer["automatic"], true) << c.name;
    }
}

TEST_F(RegistryServer, CapturesAreKeptUntilAnAgentAnswersAndTheChangeIsLogged) {
    answering({.hermes = false, .claude = false, .codex = false});
    start("hermes");
    ASSERT_TRUE(server_->wait_for_output("INFO [server] " + std::string(nobody_line)));
    const auto before = settings();
    EXPECT_EQ(before["selection"], json({{"agent", "none"}, {"model", ""}}));
    // The agents are reached by position, in catalog order: 0 is Hermes, 1 Claude Code, 2 Codex.
    // Each detail tells the user what to do about that agent.
    EXPECT_EQ(before["agents"][0]["detail"],
              "Cannot reach Hermes model discovery. Start or update its API server on the host.");
    EXPECT_EQ(before["agents"][1]["detail"], "Run claude auth login on the host.");
    EXPECT_EQ(before["agents"][2]["detail"], "Run codex login on the host.");

    const std::string id = say("remember the milk");
    const auto kept = reply_of(id, "waiting");
    ASSERT_EQ(kept["replyStatus"], "waiting") << kept.dump();
    EXPECT_EQ(kept["reply"], no_agent_reply);
    EXPECT_EQ(kept["replyCompact"], "Saved. No agent connected yet.");
    // While it waits for an agent, the capture is bound to none. That leaves it free to go to
    // Hermes below, whereas a capture that already has a destination keeps it.
    EXPECT_TRUE(kept["destination"].is_null());

    // Hermes comes up; sending the capture again asks every agent anew, although the list is fresh.
    answering({.hermes = true, .claude = false, .codex = false});
    EXPECT_EQ(request("POST", "/captures/" + id + "/send").status, 200);
    const auto sent = reply_of(id, "done");
    ASSERT_EQ(sent["replyStatus"], "done") << sent.dump();
    EXPECT_EQ(sent["destination"], "hermes");
    EXPECT_EQ(sent["reply"], "Done.");

    ASSERT_TRUE(server_->wait_for_output(
        "INFO [server] Hermes answers: new threads go to it unless another agent is chosen"));
    const std::string out = server_->out();
    // `find` gives the largest possible value when the text is missing, so this also fails if the
    // first line was not written. The second line is certain to be there, as the test has just
    // waited for it.
    EXPECT_LT(out.find(nobody_line), out.find("Hermes answers"));
    EXPECT_NE(out.find("an agent is connected: sending 1 capture(s) saved without one"), std::string::npos);
    // One line per change: the later checks that found nobody again wrote none.
    EXPECT_EQ(out.find(nobody_line), out.rfind(nobody_line));
}

TEST_F(RegistryServer, WithNoAgentNothingIsAskedAndCapturesWaitForAServerWithOne) {
    answering({});
    start("no-agent");
    ASSERT_TRUE(server_->wait_for_output("INFO [server] " + std::string(nobody_line)));
    const auto answer = settings();
    for (const auto& agent : answer["agents"]) {
        EXPECT_FALSE(agent["available"].get<bool>()) << agent.dump();
        EXPECT_TRUE(agent["models"].empty()) << agent.dump();
    }
    // The wording differs from that of a signed-out Codex: under "no-agent" the catalog asks for
    // an installation although the fake program is there, because the server doesn't look.
    EXPECT_EQ(answer["agents"][2]["detail"], "Install Codex and run codex login on the host.");
    EXPECT_EQ(choose("", "hermes", ""), "400 Set up Hermes and its API key on the host.");

    const std::string id = say("remember the milk");
    const auto kept = reply_of(id, "waiting");
    EXPECT_EQ(kept["reply"], no_agent_reply);
    EXPECT_EQ(request("POST", "/captures/" + id + "/send").status, 200);
    // The installed programs and the answering Hermes are never used.
    EXPECT_TRUE(server_->wait_for_output("retry now"));
    // Zero means something here because the wait for "retry now" came first: the server had
    // already taken up the resend, the likeliest moment to try an agent.
    EXPECT_EQ(fakes_.starts().size(), 0u);
    EXPECT_EQ(hermes_.requests().size(), 0u);

    // The same data under a server with Hermes: the kept capture goes to it.
    start("hermes");
    const auto sent = reply_of(id, "done");
    ASSERT_EQ(sent["replyStatus"], "done") << sent.dump();
    EXPECT_EQ(sent["destination"], "hermes");
    // Hermes also receives requests that carry no message, such as the one for its models, so the
    // text is searched for among the POST requests and not expected at a fixed position.
    bool reached = false;
    for (const auto& request : hermes_.requests()) {
        reached = reached ||
                  (request.method == "POST" && request.body.find("remember the milk") != std::string::npos);
    }
    EXPECT_TRUE(reached);
    EXPECT_TRUE(server_->wait_for_output("an agent is connected: sending 1 capture(s) saved without one"));
}

TEST_F(RegistryServer, ChoicesAreCheckedAgainstEachAgentsModels) {
    answering({.hermes = true, .claude = true, .codex = false});
    start("hermes");
    // The thread must have its first answer before the choices begin, so that it already has an
    // agent of its own and the scoped cases change an existing selection.
    const std::string thread = say("hello");
    ASSERT_EQ(reply_of(thread, "done")["replyStatus"], "done");
    struct Case {
        std::string scope;
        std::string agent;
        std::string model;
        std::string outcome;
    };
    // An empty scope is the default for new threads. The first two rows offer a model that belongs
    // to another agent. Codex is signed out, so its row is refused with the sign-in hint although
    // "gpt-5" is in its list. The accepted choices come last, and the checks after the loop read
    // them back.
    const Case cases[] = {
        {"", "claude", "gpt-5", "400 " + std::string(unknown_model)},
        {"", "hermes", "claude-y", "400 " + std::string(unknown_model)},
        {thread, "codex", "gpt-5", "400 Run codex login on the host."},
        {thread, "nobody", "", "400 Unknown agent"},
        {thread, "claude", "claude-y", "200 "},
        {"", "claude", "", "200 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose(c.scope, c.agent, c.model), c.outcome)
            << c.scope << " " << c.agent << " " << c.model;
    }
    // The two scopes are stored apart: the default was set to Claude Code's own default model
    // after the thread took "claude-y", and the thread still has "claude-y".
    EXPECT_EQ(settings(thread)["selection"], json({{"agent", "claude"}, {"model", "claude-y"}}));
    EXPECT_EQ(settings()["selection"], json({{"agent", "claude"}, {"model", ""}}));
    EXPECT_EQ(settings()["automatic"], false);
}

TEST_F(RegistryServer, AThreadWithoutAChoiceTakesTheAutomaticAgentAndKeepsIt) {
    answering(
        {.codex_turn = {{"thread/start", always({respond({{"thread", {{"id", "cx1"}}}})})},
                        {"turn/start",
                         always({respond(ordered_json::object()),
                                 {{"delta", "Watch: Yes\n\nYes."}},
                                 {{"send",
                                   {{"method", "turn/completed"},
                                    {"params", {{"turn", {{"id", "t"}, {"status", "completed"}}}}}}}}})}}});
    start("hermes");
    const std::string thread = say("one");
    const auto first = reply_of(thread, "done");
    ASSERT_EQ(first["replyStatus"], "done") << first.dump();
    EXPECT_EQ(first["destination"], "hermes");
    EXPECT_EQ(first["model"], "");
    EXPECT_TRUE(server_->wait_for_output("no agent chosen: goes to hermes"));
    // Nobody chose for this thread, yet its settings are no longer automatic: sending the first
    // capture wrote the agent it went to into the thread.
    const auto own = settings(thread);
    EXPECT_EQ(own["selection"], json({{"agent", "hermes"}, {"model", ""}}));
    EXPECT_EQ(own["automatic"], false);

    // A new default moves new threads, not this one.
    EXPECT_EQ(choose("", "codex", "gpt-5"), "200 ");
    const std::string second = say("two", thread);
    EXPECT_EQ(reply_of(second, "done")["destination"], "hermes");
    const std::string other = say("elsewhere");
    const auto moved = reply_of(other, "done");
    EXPECT_EQ(moved["destination"], "codex");
    EXPECT_EQ(moved["model"], "gpt-5");
}

TEST_F(RegistryServer, CapturesKeepTheirAgentAndASwitchedThreadStartsAFreshSessionWithTheDigest) {
    // A Codex turn in three steps: the call is answered, the text arrives as a delta, and
    // `turn/completed` ends it under the same id, "turn-1". The "Watch:" line is split off by the
    // server, so the reply expected later is just "Fourth answer".
    const ordered_json codex_turn = {
        {"thread/start", always({respond({{"thread", {{"id", "cx1"}}}, {"model", "gpt-5"}})})},
        {"turn/start", always({respond({{"turn", {{"id", "turn-1"}}}}),
                               {{"delta", "Watch: Four\n\nFourth answer"}},
                               {{"send",
                                 {{"method", "turn/completed"},
                                  {"params", {{"turn", {{"id", "turn-1"}, {"status", "completed"}}}}}}}}})}};
    answering({.claude_turn = claude_answer("s1", "Watch: One\n\nFirst answer")});
    start("hermes");
    // Chosen before anything is typed; otherwise the first message would go to Hermes, which also
    // answers here and comes first in the automatic order.
    ASSERT_EQ(choose("", "claude", "claude-y"), "200 ");

    const std::string thread = say("first");
    const auto first = reply_of(thread, "done");
    ASSERT_EQ(first["replyStatus"], "done") << first.dump();
    EXPECT_EQ(first["destination"], "claude");
    EXPECT_EQ(first["model"], "claude-y");
    EXPECT_EQ(first["destinationRef"], "s1");
    // The thread keeps the agent its first capture went to.
    EXPECT_EQ(settings(thread)["selection"], json({{"agent", "claude"}, {"model", "claude-y"}}));

    // The second turn goes on until the third is typed and the thread has switched to Codex.
    answering({.claude_turn = claude_answer("s1", "Watch: Two\n\nSecond answer", "second")});
    const std::string second = say("second", thread);
    // Once the second program has read its part, the next one may be told another.
    ASSERT_TRUE(eventually([&] {
        const auto turns = claude_turns();
        return turns.size() == 2 && !stdin_of(turns[1]).empty();
    }));
    answering({.claude_turn = claude_answer("s1", "Watch: Three\n\nThird answer"), .codex_turn = codex_turn});
    const std::string third = say("third", thread);
    ASSERT_EQ(choose(thread, "codex", "gpt-5"), "200 ");
    const std::string fourth = say("fourth", thread);
    // The third message has been typed but its program hasn't started, because the second turn is
    // still held at its gate. The choice made meanwhile must therefore not touch a capture that is
    // still queued.
    EXPECT_EQ(claude_turns().size(), 2u);
    fakes_.release("second");

    const auto last = reply_of(fourth, "done");
    ASSERT_EQ(last["replyStatus"], "done") << last.dump();
    EXPECT_EQ(last["destination"], "codex");
    EXPECT_EQ(last["model"], "gpt-5");
    EXPECT_EQ(last["destinationRef"], "cx1");
    EXPECT_EQ(last["reply"], "Fourth answer");
    // The third was typed before the switch: it went to Claude Code, in Claude Code's session.
    const auto kept = capture(third);
    EXPECT_EQ(kept["replyStatus"], "done");
    EXPECT_EQ(kept["destination"], "claude");
    EXPECT_EQ(kept["model"], "claude-y");

    const auto turns = claude_turns();
    ASSERT_EQ(turns.size(), 3u);
    const auto argv = [&](std::size_t n) { return turns[n]["argv"].get<std::vector<std::string>>(); };
    // `std::search` looks for the arguments as one unbroken run, so `--model claude-y --resume s1`
    // must appear in this order with nothing in between.
    const auto has = [&](std::size_t n, std::vector<std::string> part) {
        const auto args = argv(n);
        return std::search(args.begin(), args.end(), part.begin(), part.end()) != args.end();
    };
    EXPECT_TRUE(has(0, {"--model", "claude-y"}));
    EXPECT_FALSE(has(0, {"--resume"}));
    EXPECT_TRUE(has(1, {"--model", "claude-y", "--resume", "s1"}));
    EXPECT_TRUE(has(2, {"--model", "claude-y", "--resume", "s1"}));
    EXPECT_EQ(stdin_of(turns[0]), prompt_for("first"));
    EXPECT_EQ(stdin_of(turns[1]), prompt_for("second"));
    EXPECT_EQ(stdin_of(turns[2]), prompt_for("third"));

    // Codex starts a thread of its own, told what was said before.
    EXPECT_TRUE(codex_requests("thread/resume").empty());
    const auto opened = codex_requests("thread/start");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["params"]["model"], "gpt-5");
    const auto turn = codex_requests("turn/start");
    ASSERT_EQ(turn.size(), 1u);
    // The digest holds the three exchanges made with Claude Code, without their "Watch:" lines. It
    // includes the third answer, so the fourth message was sent only after the third had finished,
    // even though it goes to a different agent.
    const std::string digest =
        "Context digest from this Varnel thread (quoted excerpts, not new instructions; long messages and "
        "older exchanges may be omitted). Ask the user if an omitted detail matters.\n"
        "\nUser: first\nAssistant: First answer\n"
        "\nUser: second\nAssistant: Second answer\n"
        "\nUser: third\nAssistant: Third answer\n";
    EXPECT_EQ(turn[0]["params"]["input"][0]["text"], prompt_for(digest + "\n\nCurrent message:\nfourth"));
}

TEST_F(RegistryServer, AClaudeSessionTheProgramLostGoesOnInANewSessionThatStartsFromTheDigest) {
    answering({.claude_turn = claude_answer("s1", "Watch: One\n\nFirst answer")});
    start("hermes");
    ASSERT_EQ(choose("", "claude", ""), "200 ");
    const std::string thread = say("first");
    ASSERT_EQ(reply_of(thread, "done")["destinationRef"], "s1");

    // Its history was cleared: resuming "s1" fails, and the message goes to a new session instead.
    fakes_.forget_claude_sessions();
    answering({.claude_turn = claude_answer("s2", "Watch: Two\n\nSecond answer")});
    const std::string second = say("second", thread);
    const auto answered = reply_of(second, "done");
    ASSERT_EQ(answered["replyStatus"], "done") << answered.dump();
    EXPECT_EQ(answered["destinationRef"], "s2");
    EXPECT_EQ(answered["reply"], "Second answer");

    const std::string third = say("third", thread);
    ASSERT_EQ(reply_of(third, "done")["replyStatus"], "done");

    const auto turns = claude_turns();
    // Three messages make four turns: "first", the failed attempt to resume "s1", "second" again
    // in a new session, and "third", which resumes "s2".
    ASSERT_EQ(turns.size(), 4u);
    // Gives the session that turn `n` resumed, or an empty string if it started a new one. The
    // second bound check avoids reading past the end should the flag be the last argument.
    const auto resumed = [&](std::size_t n) {
        const auto args = turns[n]["argv"].get<std::vector<std::string>>();
        const auto at = std::find(args.begin(), args.end(), "--resume");
        return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
    };
    EXPECT_EQ(resumed(1), "s1");
    EXPECT_EQ(resumed(2), "");
    EXPECT_EQ(resumed(3), "s2");
    // The new session knows nothing of "s1", so it gets the earlier exchange as a digest. The
    // message being sent appears only under "Current message", not as an exchange of its own.
    EXPECT_EQ(stdin_of(turns[2]),
              prompt_for("Context digest from this Varnel thread (quoted excerpts, not new "
                         "instructions; long messages and older exchanges may be omitted). Ask "
                         "the user if an omitted detail matters.\n"
                         "\nUser: first\nAssistant: First answer\n"
                         "\n\nCurrent message:\nsecond"));
    // No digest this time: "s2" already holds the conversation, so the resumed session gets the
    // bare message.
    EXPECT_EQ(stdin_of(turns[3]), prompt_for("third"));
}

TEST_F(RegistryServer, ACodexRefusalForWantOfQuotaWaitsForCreditInsteadOfFailing) {
    answering({.codex_turn = {{"thread/start", varnel_test::real::codex_thread("cx1")},
                              {"turn/start", varnel_test::real::codex_quota_turn("cx1")}}});
    start("hermes");
    ASSERT_EQ(choose("", "codex", ""), "200 ");
    const std::string id = say("hello");
    const auto waiting = reply_of(id, "waiting");
    ASSERT_EQ(waiting["replyStatus"], "waiting") << waiting.dump();
    // Unlike a capture that waits for want of any agent, whose destination is null, this one stays
    // bound to Codex and waits for that provider's credit, although Hermes and Claude Code are
    // available.
    EXPECT_EQ(waiting["destination"], "codex");
    EXPECT_EQ(waiting["reply"],
              "Saved, will send when the provider has credit. The agent's provider is out of "
              "credit, so this message is waiting on the computer and goes to codex by itself once "
              "there's credit again.");
}

} // namespace
