// The agent registry over the fake Hermes and the fake command-line agents: the catalog and its cache, the
// automatic choice and its log lines, the destinations it makes, and the registry of a server without agents.

#include "local_agent_fixture.hpp"
#include "server/agents/agents.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_hermes.hpp"
#include "tests/support/log_capture.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <fstream>

namespace agents = varnel_server::agents;
namespace traits = varnel_server::traits;
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using varnel_test::Reply;

namespace {

// Tests count these two lines in the captured log to show that a change of the automatic agent is
// logged, and a check that changes nothing is not.
const std::string hermes_answers_line = "Hermes answers: new threads go to it unless another agent is chosen";
const std::string nobody_line =
    "no agent connected (Hermes, Claude Code, Codex): captures are saved until one is";

// The catalog is dumped to text because the fake prints it as one line of output. Nothing is set
// for "auth", which leaves the fake's own answer in place.
ordered_json claude_signed_in() {
    const ordered_json catalog = {
        {"type", "control_response"},
        {"response",
         {{"response",
           {{"models", {{{"value", "default"}}, {{"value", "sonnet"}, {"displayName", "Sonnet"}}}}}}}}};
    return {{"models", {{"lines", ordered_json::array({catalog.dump()})}}}};
}
ordered_json claude_signed_out() {
    return {{"auth", {{"stdout", R"({"loggedIn": false})"}}}};
}
// Gives [[{"respond": result}]]. Both levels name ordered_json::array because with braces alone
// the library decides between array and object from the contents.
ordered_json respond(const ordered_json& result) {
    return ordered_json::array({ordered_json::array({{{"respond", result}}})});
}
// Keyed by the method Codex is asked for. The null model in the config means that none is preset
// there.
ordered_json codex_signed_in() {
    return {{"account/read", respond({{"account", {{"type", "apiKey"}}}})},
            {"model/list",
             respond({{"data", ordered_json::array({{{"model", "gpt-5"}, {"displayName", "GPT-5"}}})}})},
            {"config/read", respond({{"config", {{"model", nullptr}}}})}};
}
// Codex answers that nobody is signed in.
const ordered_json codex_signed_out = ordered_json::object();

// What each agent's answer should turn into. Hermes joins the provider's slug and the model, "lab"
// and "a", to lab::a and takes the label from the provider's name. Claude's "default" becomes an
// empty id, and Codex keeps its id and display name.
const std::vector<varnel_server::Model> hermes_models{{"lab::a", "Lab \u00b7 a"}};
const std::vector<varnel_server::Model> claude_models{{"", "Agent default"}, {"sonnet", "Sonnet"}};
const std::vector<varnel_server::Model> codex_models{{"gpt-5", "GPT-5"}};

// An available row has a fixed detail text and lists its models. An unavailable one, built below,
// lists none and uses the detail to say why.
agents::Agent available(std::string id, std::string name, std::vector<varnel_server::Model> models) {
    return {std::move(id), std::move(name), true, std::string(agents::available_detail), std::move(models)};
}
agents::Agent unavailable(std::string id, std::string name, std::string_view detail) {
    return {std::move(id), std::move(name), false, std::string(detail), {}};
}
// The same row ends both full lists compared below, with agents connected and without.
const agents::Agent t3_row = unavailable("t3", "T3 Code", agents::t3_detail);

} // namespace

// Runs a registry against a fake Hermes and fake command-line programs. A test scripts the
// programs with play before it asks for a catalog, then counts Hermes requests and program starts
// to tell a cached list from a new check.
class AgentRegistry : public varnel_test::LocalAgentTest {
protected:
    // The slug, the name and the model all differ, so the expected Hermes row shows which of them
    // ends up in the id and which in the label.
    void SetUp() override {
        LocalAgentTest::SetUp();
        hermes_.model_options(
            Reply::json(200, R"({"providers":[{"slug":"lab","name":"Lab","models":["a"]}]})"));
    }

    // Each call makes a new registry with nothing cached, over the same fakes and pool. An empty
    // key leaves Hermes not set up unless hermes_key_from finds one in a file.
    std::shared_ptr<agents::Agents> registry(std::string key = "k", agents::Periods periods = {}) {
        return agents::Agents::make(pool_, {hermes_.url(), std::move(key), 180, 7200}, fakes_.workspace(),
                                    periods);
    }
    void play(const ordered_json& claude, const ordered_json& codex) const {
        fakes_.play({{"claude", claude}, {"codex", codex}});
    }
    agents::Catalog catalog(agents::Agents& registry) { return run(registry.catalog()); }

    // Counts the starts since the test began, so a test compares it with an earlier count or with
    // zero.
    std::size_t programs_started() const { return fakes_.starts().size(); }
    std::size_t hermes_asked() const { return hermes_.requests_to("GET", "/api/model/options").size(); }

    // HOME must be set. The key file is written below this folder, and the same path is handed to
    // hermes_key_from.
    fs::path home() const { return std::getenv("HOME"); }
    // Opening the file empties it first, so a second call replaces the key instead of adding a
    // line.
    void write_hermes_key(const std::string& key) const {
        fs::create_directories(home() / ".hermes");
        std::ofstream(home() / ".hermes/.env") << "API_SERVER_KEY=" << key << "\n";
    }

    // A folder holding only the fake program of this name, as PATH's first entry instead of the fakes'.
    void only_on_path(const std::string& program) {
        // The program is a link in a folder of its own, so a test can add another link there later
        // and have it found without touching PATH again.
        fs::create_directories(path_dir_.path() / "bin");
        fs::create_symlink(varnel_test::fake_agents_dir() / program, path_dir_.path() / "bin" / program);
        ::setenv("PATH", ((path_dir_.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    }

    varnel_test::LogCapture log_;
    varnel_test::FakeHermes hermes_;
    // Declared after the log capture and the fake Hermes on purpose of order: members are
    // destroyed in reverse, and the pool's destructor stops and joins its threads, so no pool work
    // outlives those two.
    boost::asio::thread_pool pool_{4};
    varnel_test::TempDir path_dir_;
};

TEST_F(AgentRegistry, ListsTheFourAgentsAndServesTheSameListWhileFresh) {
    play(claude_signed_in(), codex_signed_in());
    const auto agents = registry();
    EXPECT_FALSE(agents->is_fresh());
    const agents::Catalog expected{available("hermes", "Hermes", hermes_models),
                                   available("claude", "Claude Code", claude_models),
                                   available("codex", "Codex", codex_models), t3_row};
    EXPECT_EQ(catalog(*agents), expected);
    EXPECT_TRUE(agents->is_fresh());
    EXPECT_EQ(agents->automatic(), (agents::Selection{"hermes", ""}));
    // The number of starts that one check needs is remembered, not fixed. The second catalog call
    // must leave it as it is and send Hermes no further request.
    const auto started = programs_started();
    EXPECT_EQ(hermes_asked(), 1u);

    EXPECT_EQ(catalog(*agents), expected);
    EXPECT_EQ(programs_started(), started);
    EXPECT_EQ(hermes_asked(), 1u);
    EXPECT_EQ(log_.matching(hermes_answers_line).size(), 1u);
}

TEST_F(AgentRegistry, CallersAtOnceShareOneCheck) {
    play(claude_signed_in(), codex_signed_in());
    const auto agents = registry();
    // The && operator runs both calls side by side, so the second arrives while the first check
    // may still be going on; without sharing, Hermes would be asked twice. The lambda is kept in a
    // variable because its coroutine reads the captures through it until it ends.
    auto both = [&]() -> boost::asio::awaitable<std::pair<agents::Catalog, agents::Catalog>> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto [first, second] = co_await (agents->catalog() && agents->catalog());
        co_return std::pair{std::move(first), std::move(second)};
    };
    const auto [first, second] = run(both());
    EXPECT_EQ(first, second);
    EXPECT_EQ(hermes_asked(), 1u);
}

TEST_F(AgentRegistry, ANewCheckAskedForOrAStaleListAsksTheAgentsAgain) {
    play(claude_signed_in(), codex_signed_out);
    // Three seconds leave time to see the list fresh after a check and are still short enough to
    // wait out further down.
    const auto agents = registry("k", {.fresh = std::chrono::seconds(3)});
    catalog(*agents);
    const auto started = programs_started();

    // Leaves the list stale at once. Together with the catalog call after it, this costs one more
    // Hermes request, from 1 to 2.
    agents->check_again();
    EXPECT_FALSE(agents->is_fresh());
    catalog(*agents);
    EXPECT_TRUE(agents->is_fresh());
    EXPECT_EQ(hermes_asked(), 2u);
    EXPECT_GT(programs_started(), started);

    EXPECT_TRUE(varnel_test::eventually([&] { return !agents->is_fresh(); })); // once its time is over
    catalog(*agents);
    EXPECT_EQ(hermes_asked(), 3u);
    // The automatic agent stayed Hermes throughout: logged once.
    EXPECT_EQ(log_.matching("answers: new threads").size(), 1u);
}

TEST_F(AgentRegistry, TheAutomaticChoiceFollowsPriorityAndEachChangeIsLogged) {
    play(claude_signed_out(), codex_signed_in());
    write_hermes_key("from-file");
    // The registry gets no key of its own, so the one in the file is what Hermes must see in the
    // request.
    const auto agents = registry("");
    agents->hermes_key_from(home());
    const auto rows = catalog(*agents);
    EXPECT_EQ(rows[1], unavailable("claude", "Claude Code", "Run claude auth login on the host."));
    // Codex is signed in as well, so this shows that Hermes comes before it.
    EXPECT_EQ(agents->automatic(), (agents::Selection{"hermes", ""}));
    const auto asked = hermes_.requests_to("GET", "/api/model/options");
    // Ends the test unless there is exactly one request, as the next line reads the first.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].authorization, "Bearer from-file");

    // The key is gone from Hermes's file: Hermes is no longer asked, and Codex takes over.
    fs::remove(home() / ".hermes/.env");
    // Without this the list would still be fresh and would go on showing Hermes as available.
    agents->check_again();
    const auto later = catalog(*agents);
    EXPECT_EQ(later[0], unavailable("hermes", "Hermes", "Set up Hermes and its API key on the host."));
    EXPECT_EQ(hermes_asked(), 1u);
    EXPECT_EQ(agents->automatic(), (agents::Selection{"codex", ""}));
    EXPECT_EQ(log_.matching("Codex answers: new threads go to it unless another agent is chosen").size(), 1u);

    // Nothing answers any more: said once, and not again while it stays so.
    play(claude_signed_out(), codex_signed_out);
    // Each round forces a new check. A second catalog call alone could be answered from the cache,
    // and a missing second log line would then prove nothing.
    for (int i = 0; i < 2; ++i) {
        agents->check_again();
        catalog(*agents);
    }
    EXPECT_EQ(agents->automatic(), std::nullopt);
    EXPECT_EQ(log_.matching(nobody_line).size(), 1u);
}

TEST_F(AgentRegistry, NoteFirstLogsOnlyChanges) {
    const auto agents = registry();
    // A new registry has noted nothing yet, so even the first "no agent" is a change. The five
    // calls hold three changes: to none, to Hermes and back to none, which gives two lines of one
    // kind and one of the other.
    agents->note_first(std::nullopt);
    agents->note_first(std::nullopt);
    agents->note_first(agents::FirstAgent{"hermes", "Hermes"});
    agents->note_first(agents::FirstAgent{"hermes", "Hermes"});
    agents->note_first(std::nullopt);
    EXPECT_EQ(log_.matching(nobody_line).size(), 2u);
    EXPECT_EQ(log_.matching(hermes_answers_line).size(), 1u);
    // A noted agent without a check leaves availability stale.
    EXPECT_FALSE(agents->is_fresh());
}

TEST_F(AgentRegistry, ADiscoveryThatTakesTooLongIsGivenUpAndItsProgramEnds) {
    // Claude hangs when asked about its sign-in and Codex when asked for its account, so both run
    // into the limit of 500 ms set below.
    play({{"auth", {{"hang", true}}}},
         {{"account/read", ordered_json::array({ordered_json::array({{{"hang", true}}})})}});
    const auto agents = registry("k", {.discovery = std::chrono::milliseconds(500)});
    const auto started = std::chrono::steady_clock::now();
    const auto rows = catalog(*agents);
    // The hung programs would keep it for an hour.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(rows[1], unavailable("claude", "Claude Code", agents::claude_timed_out));
    EXPECT_EQ(rows[2], unavailable("codex", "Codex", agents::codex_timed_out));
    // Hermes still gets its row, so one agent's timeout doesn't spoil the whole list.
    EXPECT_TRUE(rows[0].available);
    // Giving up must also end the programs themselves, so each process id the fakes recorded has
    // to disappear.
    for (const auto& start : fakes_.starts()) {
        const auto pid = start["pid"].get<pid_t>();
        EXPECT_TRUE(varnel_test::wait_process_gone(pid)) << pid;
    }
}

TEST_F(AgentRegistry, AProgramInstalledLaterIsFoundWhenNeeded) {
    // Claude has no link in this folder at first, so its row says missing and a destination for it
    // is refused.
    only_on_path("codex");
    play(claude_signed_in(), codex_signed_in());
    const auto agents = registry();
    auto rows = catalog(*agents);
    EXPECT_EQ(rows[1], unavailable("claude", "Claude Code", agents::claude_missing));
    EXPECT_TRUE(rows[2].available);
    EXPECT_EQ(agents->destination({"claude", ""}).error(), agents::not_installed);

    fs::create_symlink(varnel_test::fake_agents_dir() / "claude", path_dir_.path() / "bin" / "claude");
    // The lookup isn't settled when the registry is made: a new check finds the link just added,
    // and bin then gives the path of that link.
    agents->check_again();
    rows = catalog(*agents);
    EXPECT_TRUE(rows[1].available);
    EXPECT_EQ(agents->bin("claude"), path_dir_.path() / "bin" / "claude");
}

TEST_F(AgentRegistry, DestinationsForTheChosenAgent) {
    const auto agents = registry();
    // No catalog is asked for beforehand, so making a destination doesn't depend on an earlier
    // check.
    for (const std::string agent : {"claude", "codex", "hermes"}) {
        const auto made = agents->destination({agent, ""});
        ASSERT_TRUE(made) << agent;
        EXPECT_EQ((*made)->id(), agent);
    }
    // Ids must match exactly, so "Hermes" with a capital is refused. "t3" has a row in the catalog
    // but can't be sent to, and "none" and the empty text name no agent.
    for (const std::string agent : {"t3", "none", "Hermes", ""}) {
        EXPECT_EQ(agents->destination({agent, "m"}).error(), agents::no_connector) << agent;
    }
}

TEST_F(AgentRegistry, TheHermesDestinationUsesTheKeyLastReadAndTheModel) {
    write_hermes_key("first");
    const auto agents = registry("");
    agents->hermes_key_from(home());
    write_hermes_key("second"); // not read until the registry reads the key again
    // The key is taken from what hermes_key_from read earlier, not from the file, which by now
    // holds another one.
    const auto hermes = agents->destination({"hermes", "lab::a"});
    ASSERT_TRUE(hermes);
    // The dispatch is what sends the chat request. The thread's id appears in its path behind the
    // prefix "varnel_", which the lookup below relies on.
    const auto done =
        run((*hermes)->dispatch("thread-1", "Hi", std::nullopt, traits::Source{"desktop"}, hooks_.hooks()));
    ASSERT_TRUE(done) << done.error();
    const auto chats = hermes_.requests_to("POST", "/api/sessions/varnel_thread-1/chat/stream");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].authorization, "Bearer first");
    // The model id goes out whole, with its provider part, and is not split at the colons.
    EXPECT_EQ(ordered_json::parse(chats[0].body)["model"], "lab::a");
}

TEST_F(AgentRegistry, WithoutAgentsEverythingReadsUnavailable) {
    // Signed-in programs and a key in the file are there to be found, so the unavailable rows and
    // the count of zero starts show that this registry doesn't look for them.
    play(claude_signed_in(), codex_signed_in());
    write_hermes_key("never read");
    const auto agents = agents::Agents::unconnected(pool_, fakes_.workspace());
    const agents::Catalog expected{
        unavailable("hermes", "Hermes", "Set up Hermes and its API key on the host."),
        unavailable("claude", "Claude Code", agents::claude_missing),
        unavailable("codex", "Codex", agents::codex_missing), t3_row};
    EXPECT_EQ(catalog(*agents), expected);
    EXPECT_EQ(programs_started(), 0u);
    EXPECT_EQ(agents->automatic(), std::nullopt);
    EXPECT_EQ(log_.matching(nobody_line).size(), 1u);
    EXPECT_EQ(agents->destination({"claude", ""}).error(), agents::not_installed);
    EXPECT_EQ(agents->hermes().address, "http://127.0.0.1:9");
    // Asking Hermes directly fails as well, and does so as an error result rather than an
    // exception.
    EXPECT_FALSE(run(agents->hermes_answers()));
}

TEST_F(AgentRegistry, HermesAnswersWithItsModelsOrSaysWhyNot) {
    const auto agents = registry();
    // Asks Hermes without a catalog call before it and gives the same models that its catalog row
    // would list.
    EXPECT_EQ(run(agents->hermes_answers()),
              (traits::Outcome<std::vector<varnel_server::Model>>(hermes_models)));
    // Without a key the answer is the setup hint and nothing is sent: the request count below is
    // still the 1 from the first registry.
    const auto keyless = registry("");
    EXPECT_EQ(run(keyless->hermes_answers()),
              (traits::Outcome<std::vector<varnel_server::Model>>(
                  std::unexpected(std::string("Set up Hermes and its API key on the host.")))));
    EXPECT_EQ(hermes_asked(), 1u);
}
