// The agent picker against the real server choosing among the fake Hermes, Claude Code and Codex: the
// composer's picker follows the open thread and its choice takes the thread's next turn, the full picker
// sets the default for new threads, agents that do not answer say what they need and cannot be chosen;
// and, against a scripted server, what a refused save shows and that no older answer undoes a change.

#include "tests/support/fake_agents.hpp"
#include "tests/support/fake_hermes.hpp"
#include "view/agents/agent_picker.hpp"
#include "view/agents/choice_select.hpp"
#include "view/sidebar/sidebar_view.hpp"
#include "view/tests/live_root.hpp"

#include <QFutureWatcherBase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <cstdlib>

namespace varnel_desktop::view::testing {
namespace {

using nlohmann::ordered_json;
using varnel_test::Reply;

// Every request the picker started has come back, applied or dropped.
bool all_answered(const agents::AgentPicker& picker) {
    // The search goes through the whole child tree, so one outstanding watcher anywhere under the
    // picker keeps this false. Tests use it instead of `busy` where an answer the picker discards
    // must also have arrived before they check.
    return picker.findChildren<QFutureWatcherBase*>().isEmpty();
}

// Which of the fakes answer, behind which destination: "hermes" looks for the agents, "no-agent" knows none.
struct Answering {
    // False makes the fake's `auth` output say `"loggedIn": false`; its models and turn stay
    // scripted as before.
    bool claude = true;
    // False makes the fake answer `account/read` with a null account, while its model list and
    // config stay the same.
    bool codex = true;
    // Handed to the server unchanged as VARNEL_DESTINATION.
    std::string destination = "hermes";
};

// The real server with scripted agents behind it. A test calls start() itself, because what
// answers is settled before the server runs; server(), settings() and open_view() all need the
// port that comes from it.
class LivePicker : public LiveRoot {
protected:
    // The server goes before the fakes it talks to.
    ~LivePicker() override {
        // The window goes first, while the server it talks to still runs. The stop can't be left
        // to the base class: fakes_ and hermes_ are destroyed after this body but before
        // LiveRoot's destructor, so the server would outlive them.
        window_.reset();
        stop_server();
    }

    void start(Answering answering = {}) {
        // Built apart from the script below because the fake prints it as one line of text: it
        // goes in through dump(), as a string and not as nested JSON. The first model has no
        // displayName, the second has one.
        const ordered_json catalog = {
            {"type", "control_response"},
            {"response",
             {{"response",
               {{"models",
                 {{{"value", "default"}, {"resolvedModel", "claude-x"}},
                  {{"value", "opus"}, {"resolvedModel", "claude-y"}, {"displayName", "Opus"}}}}}}}}};
        // Keyed by what the fake is asked for. The outputs are strings that hold JSON, hence the
        // raw literals and the dump() calls; only `auth` depends on the Answering passed in.
        const ordered_json claude = {
            {"auth", {{"stdout", answering.claude ? R"({"loggedIn": true})" : R"({"loggedIn": false})"}}},
            {"models", {{"lines", ordered_json::array({catalog.dump()})}}},
            {"turn", {{"stdout", ordered_json{{"session_id", "s1"}, {"result", "Done."}}.dump()}}}};
        // Wraps a result in the nesting the codex script uses: a result R becomes [[{"respond":
        // R}]].
        const auto always = [](const ordered_json& result) {
            return ordered_json::array({ordered_json::array({{{"respond", result}}})});
        };
        // Keyed by the method the fake is asked for. The config names gpt-5, so a test that ends
        // on gpt-5-mini shows a choice that was really made and not the configured model.
        const ordered_json codex = {
            {"account/read",
             always({{"account", answering.codex ? ordered_json{{"type", "apiKey"}} : ordered_json()}})},
            {"model/list", always({{"data",
                                    {{{"model", "gpt-5"}, {"displayName", "GPT-5"}},
                                     {{"model", "gpt-5-mini"}, {"displayName", "GPT-5 mini"}}}}})},
            {"config/read", always({{"config", {{"model", "gpt-5"}}}})}};
        // The scripts are in place before start_server below, so the server's first look at the
        // agents already finds them.
        fakes_.play({{"claude", claude}, {"codex", codex}});
        // Hermes lists no models: it does not answer as an agent.
        varnel_test::ServerProcess::Env env{{"VARNEL_DESTINATION", answering.destination},
                                            {"VARNEL_HERMES_URL", hermes_.url()},
                                            {"VARNEL_HERMES_KEY", "k"}};
        // Passes on the test process's own values, read after the fakes have been scripted. An
        // unset variable is left out, since getenv then gives null, which can't become a string.
        for (const char* name : {"PATH", "HOME", "FAKE_AGENT_DIR"}) {
            if (const char* value = std::getenv(name)) {
                env[name] = value;
            }
        }
        start_server(env);
    }

    // The link takes a function that gives the address. The port is copied when server() is
    // called, so call it after start(); a link made earlier would keep the old port.
    link::ServerLink server() const {
        return {[port = port_] { return "http://127.0.0.1:" + std::to_string(port); }};
    }

    // Asks the server directly, past the picker, so a test can compare what is stored with what is
    // shown. Without a thread it reads the default for new threads.
    nlohmann::json settings(const std::string& thread = {}) {
        return raw("GET",
                   thread.empty() ? "/agent-settings" : "/conversations/" + thread + "/agent-settings");
    }

    // Needs settings as well as an idle picker, so it stays false after a first load that failed;
    // a test that expects such a failure waits on `busy` alone.
    static bool loaded(const agents::AgentPicker& picker) {
        return picker.state().settings.has_value() && !picker.state().busy;
    }
    // For waits after a save, when settings are already there. It is also true once a save was
    // refused, so the caller still checks the error, the label or the stored settings.
    static bool settled(const agents::AgentPicker& picker) { return !picker.state().busy; }

    // Opens the select's list and chooses the entry with this value, as a click on it would.
    static void choose(agents::ChoiceSelect& select, const QString& value) {
        // The list exists only once the select has been clicked. A failed assertion here returns
        // from this helper alone, and the test that called it goes on.
        select.click();
        ASSERT_NE(select.list(), nullptr) << select.objectName().toStdString();
        select.list()->choose(value);
    }

    varnel_test::FakeAgents fakes_;
    varnel_test::FakeHermes hermes_;
};

TEST_F(LivePicker, TheComposersPickerFollowsTheOpenThreadAndItsChoiceTakesTheNextTurn) {
    start();
    // Stored before either thread exists, so both begin with Claude Code and a later difference
    // between them can only come from the picker.
    raw("PUT", "/agent-settings", R"({"agent":"claude","model":""})");
    const std::string first = say("plan the garden");
    const std::string second = say("book the dentist");
    shell::RootView& root = open_view();
    agents::AgentPicker& picker = root.picker();
    EXPECT_TRUE(picker.is_compact());
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.selected == second; }));
    // The conversation is checked along with the load, because settings loaded for another scope
    // would satisfy loaded() too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.state().conversation == second && loaded(picker); },
                                server_wait_ms));
    EXPECT_EQ(picker.agent_select().label(), "Claude Code");
    // `selected` is an index into the entries; the entry it points at holds the empty model stored
    // by the PUT above.
    EXPECT_EQ(picker.model_select().select().entries.at(*picker.model_select().select().selected).value, "");
    EXPECT_TRUE(picker.agent_select().isEnabled());

    // Emits the sidebar's signal directly, which opens the first thread without a mouse event on a
    // row.
    emit root.findChild<sidebar::SidebarView*>()->row_clicked(QString::fromStdString(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.state().conversation == first && loaded(picker); },
                                server_wait_ms));
    choose(picker.agent_select(), "codex");
    // These two checks come before any wait: the answer is delivered through the event loop, which
    // has to run before the picker can show it.
    EXPECT_FALSE(picker.agent_select().isEnabled()) << "while the save is in flight";
    EXPECT_EQ(picker.agent_select().label(), "Claude Code") << "the stored choice until the answer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(picker); }, server_wait_ms));
    EXPECT_EQ(picker.state().error, std::nullopt);
    EXPECT_EQ(picker.agent_select().label(), "Codex");
    // This model is in Codex's list and not in Claude Code's, so the agent's save has to be
    // settled before it can be chosen.
    choose(picker.model_select(), "gpt-5-mini");
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(picker); }, server_wait_ms));
    EXPECT_EQ(picker.model_select().label(), "GPT-5 mini");

    const auto own = settings(first);
    EXPECT_EQ(own["selection"], (nlohmann::json{{"agent", "codex"}, {"model", "gpt-5-mini"}}));
    EXPECT_EQ(own["automatic"], false);
    EXPECT_EQ(settings()["selection"]["agent"], "claude") << "new threads keep their default";
    EXPECT_EQ(settings(second)["selection"]["agent"], "claude") << "the other thread keeps its own";

    say("and the roses", first);
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        const api::Conversation* thread = s.thread(first);
        // One matching capture is enough: the thread's first turn was taken before the change and
        // stays among its captures.
        return thread != nullptr && std::ranges::any_of(thread->captures, [](const api::Capture& c) {
                   return c.destination == "codex" && c.model == "gpt-5-mini";
               });
    }));
}

TEST_F(LivePicker, TheFullPickerSetsTheDefaultForNewThreads) {
    start();
    // The factory returns a plain pointer and no parent is given, so the unique_ptr on the next
    // line owns the picker. It is shown because isVisible() is false for the children of a window
    // that was never shown.
    auto* picker = agents::AgentPicker::full(server(), {});
    const std::unique_ptr<QWidget> owner(picker);
    picker->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(*picker); }, server_wait_ms));
    // Nothing has been stored yet. Hermes comes first in the order but does not answer, so the
    // choice falls to Claude Code.
    EXPECT_TRUE(picker->state().settings->automatic);
    EXPECT_EQ(picker->agent_select().label(), "Claude Code") << "the first that answers";
    auto* automatic = picker->findChild<QLabel*>("agent-automatic");
    ASSERT_NE(automatic, nullptr);
    EXPECT_TRUE(automatic->isVisible());
    EXPECT_EQ(automatic->text().toStdString(),
              "Picked automatically: the first of these that answers (Hermes, "
              "Claude Code, Codex). Choose one to keep it.");
    EXPECT_EQ(automatic->accessibleName(), automatic->text());
    EXPECT_EQ(picker->findChild<QLabel*>("agent-note")->text(),
              "Default for new threads. Existing threads keep their selection.");

    // Hermes is listed, marked, and cannot be chosen.
    const auto& entries = picker->agent_select().select().entries;
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().label, "Hermes (unavailable)");
    EXPECT_TRUE(entries.front().disabled);
    const auto before = picker->state().generation;
    choose(picker->agent_select(), "hermes");
    EXPECT_EQ(picker->state().generation, before) << "nothing is sent";
    EXPECT_NE(picker->agent_select().list(), nullptr) << "the list stays open on a disabled entry";
    // Closed by hand, so that the next choose() starts from a closed list.
    picker->agent_select().list()->close();

    // Choosing the agent shown keeps the automatic choice.
    choose(picker->agent_select(), "claude");
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*picker); }, server_wait_ms));
    // The label is Claude Code before and after this save, so only the automatic flag and its
    // hidden note can show that the choice was stored.
    EXPECT_FALSE(picker->state().settings->automatic);
    EXPECT_FALSE(automatic->isVisible());
    EXPECT_EQ(settings()["automatic"], false);

    choose(picker->agent_select(), "codex");
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*picker); }, server_wait_ms));
    // The list is opened without choose() because this part goes through the filter. "MINI"
    // matches "GPT-5 mini" whatever the case and leaves out "GPT-5", so Return has a single entry
    // to take.
    picker->model_select().click();
    agents::ChoiceList* models = picker->model_select().list();
    ASSERT_NE(models, nullptr);
    ASSERT_NE(models->filter(), nullptr);
    EXPECT_EQ(models->filter()->placeholderText(), "Search models\u2026");
    models->filter()->setText("MINI");
    EXPECT_EQ(models->shown(), QStringList{"gpt-5-mini"});
    QTest::keyClick(models->filter(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled(*picker); }, server_wait_ms));
    EXPECT_EQ(settings()["selection"], (nlohmann::json{{"agent", "codex"}, {"model", "gpt-5-mini"}}));

    // A new thread goes to the default.
    const std::string thread = say("water the plants");
    // Every poll asks the server again, so the wait ends as soon as the thread reports Codex.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return settings(thread)["selection"]["agent"] == "codex"; }, server_wait_ms));
}

TEST_F(LivePicker, WithNoAgentAnsweringThePickerSaysWhatEachNeeds) {
    // Both command-line agents are logged out and the destination knows no agent, so none of the
    // three can be picked automatically.
    start({.claude = false, .codex = false, .destination = "no-agent"});
    auto* picker = agents::AgentPicker::full(server(), {});
    const std::unique_ptr<QWidget> owner(picker);
    picker->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(*picker); }, server_wait_ms));
    EXPECT_EQ(picker->agent_select().label(), "No agent connected");
    EXPECT_FALSE(picker->model_select().isEnabled());
    EXPECT_TRUE(picker->agent_select().isEnabled());
    // An empty NewThreads is not the same as nullopt: the scope is still new threads, with no
    // agent to name, whereas a picker scoped to a thread gives nullopt.
    EXPECT_EQ(picker->new_threads(), model::state::NewThreads{});
    const auto answer = settings();
    for (std::size_t i = 0; i < 3; ++i) {
        // The expected text is built from the server's own answer, entry by entry, so label 0
        // belongs to the first agent listed. The check for an empty detail below keeps a bare
        // "Name: " from passing.
        const auto& agent = answer["agents"].at(i);
        auto* need = picker->findChild<QLabel*>(QStringLiteral("agent-needs-%1").arg(i));
        ASSERT_NE(need, nullptr) << i;
        EXPECT_EQ(need->text().toStdString(),
                  agent["name"].get<std::string>() + ": " + agent["detail"].get<std::string>());
        EXPECT_FALSE(agent["detail"].get<std::string>().empty());
    }
    EXPECT_TRUE(
        picker->findChild<QLabel*>("agent-automatic")
            ->text()
            .startsWith("No agent connected yet. Varnel uses the first of these that answers: Hermes, "
                        "Claude Code, Codex."));
    const auto before = picker->state().generation;
    choose(picker->agent_select(), "claude");
    EXPECT_EQ(picker->state().generation, before);
}

TEST_F(LivePicker, TwoQuickThreadSwitchesShowOnlyTheLastOnesChoice) {
    start();
    const std::string first = say("one");
    const std::string second = say("two");
    // The two threads store different agents, so an answer applied to the wrong scope would show
    // as Codex.
    raw("PUT", "/conversations/" + first + "/agent-settings", R"({"agent":"codex","model":"gpt-5"})");
    raw("PUT", "/conversations/" + second + "/agent-settings", R"({"agent":"claude","model":""})");
    auto* picker = agents::AgentPicker::compact(server(), {});
    const std::unique_ptr<QWidget> owner(picker);
    // No event loop runs between the two calls, so the first thread's answer can't be applied
    // before the scope has moved on.
    picker->set_scope(first);
    picker->set_scope(second);
    // Waiting for loaded() alone could end on the second answer while the first is still on its
    // way, and the check would miss a late overwrite.
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_answered(*picker); }, server_wait_ms));
    ASSERT_TRUE(loaded(*picker));
    EXPECT_EQ(picker->state().settings->selection.agent, "claude");
    EXPECT_EQ(picker->new_threads(), std::nullopt) << "a thread is the scope";
}

TEST_F(LivePicker, AChangeMadeElsewhereShowsAtTheNextReload) {
    start();
    // The short interval lets the picker's own reload come round quickly; the test never calls
    // load().
    auto* picker = agents::AgentPicker::compact(server(), {.reload = std::chrono::milliseconds(100)});
    const std::unique_ptr<QWidget> owner(picker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded(*picker); }, server_wait_ms));
    // Sent past the picker, which learns of it only by asking again.
    raw("PUT", "/agent-settings", R"({"agent":"codex","model":"gpt-5"})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->agent_select().label() == "Codex"; }, server_wait_ms));
    EXPECT_EQ(picker->model_select().label(), "GPT-5");
    EXPECT_EQ(picker->new_threads(), (model::state::NewThreads{"Codex", true}));
}

// Uses LiveRoot itself, so the server starts without the agents' scripts and environment that
// LivePicker gives it.
TEST_F(LiveRoot, AServerWhoseAgentIsFixedLeavesThePickerUnavailable) {
    start_server();
    shell::RootView& root = open_view();
    agents::AgentPicker& picker = root.picker();
    // loaded() would never become true here, since the failed load leaves no settings.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.state().busy; }, server_wait_ms));
    EXPECT_EQ(picker.state().settings, std::nullopt);
    // Only the start of the message is fixed. value_or turns a missing error into a failed check
    // instead of an exception.
    EXPECT_TRUE(picker.state().error.value_or("").starts_with("Agent settings unavailable: "));
    EXPECT_EQ(picker.agent_select().label(), "Unavailable");
    EXPECT_FALSE(picker.agent_select().isEnabled());
    auto* error = picker.findChild<QLabel*>("agent-picker-error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
}

// ---- Against a scripted server ----

const std::string scripted_settings = R"({"selection":{"agent":"claude","model":""},"automatic":false,
  "agents":[{"id":"claude","name":"Claude Code","available":true,"detail":"","models":[{"id":"opus","name":"Opus"}]},
            {"id":"codex","name":"Codex","available":true,"detail":"","models":[{"id":"gpt-5","name":"GPT-5"}]}],
  "context":"Changing agent starts a new session."})";

// The picker alone against a scripted HTTP server, for refusals and for answers held back until a
// chosen moment. Tests route a path again after open() to change what the next request gets.
class ScriptedPicker : public ::testing::Test {
protected:
    // Routed before any picker exists, so the load that open() waits for has an answer.
    ScriptedPicker() { server_.route("GET", "/agent-settings", Reply::json(200, scripted_settings)); }

    agents::AgentPicker* open() {
        // No token: nothing to prove, and the requests go without it.
        picker_.reset(agents::AgentPicker::compact(
            {[url = server_.url()] { return url; }, [] { return api::Token(); }}, {}));
        picker_->show();
        // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
        // returns a value. The pointer returned stays owned by picker_ and ends with its reset.
        EXPECT_TRUE(QTest::qWaitFor([&] { return picker_->state().settings && !picker_->state().busy; },
                                    server_wait_ms));
        return picker_.get();
    }

    // Declared before picker_ and so destroyed after it: the picker never outlives the server it
    // asks.
    varnel_test::FakeHttp server_;
    std::unique_ptr<agents::AgentPicker> picker_;
};

TEST_F(ScriptedPicker, ARefusedSaveShowsWhyAndReturnsToTheStoredChoice) {
    struct Case {
        Reply reply;
        std::string text;
    };
    // A body that is not JSON, JSON with an error text and JSON without one. Only the second has
    // words to show; the others fall back to the general message, so markup from a server never
    // reaches the label.
    const Case cases[] = {
        {Reply::text(409, "<html><body><h1>409 Conflict</h1></body></html>"),
         "Could not save agent selection"},
        {Reply::json(500, R"({"error":"database is locked"})"), "database is locked"},
        {Reply::json(500, "{}"), "Could not save agent selection"},
    };
    agents::AgentPicker* picker = open();
    for (const Case& c : cases) {
        server_.route("PUT", "/agent-settings", c.reply);
        picker->agent_select().click();
        ASSERT_NE(picker->agent_select().list(), nullptr);
        picker->agent_select().list()->choose("codex");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->state().busy; }, server_wait_ms));
        EXPECT_EQ(picker->state().error, c.text);
        // Back on the stored agent, which also makes choosing Codex a real change again in the
        // next round.
        EXPECT_EQ(picker->agent_select().label(), "Claude Code");
        EXPECT_TRUE(picker->agent_select().isEnabled());
        auto* error = picker->findChild<QLabel*>("agent-picker-error");
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text().toStdString(), c.text);
    }
    // One PUT for each case, three in all: a refused save is not sent again. The body is compared
    // as text, so key order and indentation count, and a change of agent sends an empty model.
    EXPECT_EQ(server_.requests_to("PUT", "/agent-settings").size(), std::size(cases));
    EXPECT_EQ(server_.requests_to("PUT", "/agent-settings").back().body,
              "{\n  \"agent\": \"codex\",\n  \"model\": \"\"\n}");
}

TEST_F(ScriptedPicker, AReloadThatStartedBeforeAChangeNeverUndoesIt) {
    agents::AgentPicker* picker = open();
    // Atomic because the server's handler sets it while the held reply's condition reads it,
    // outside the test's own flow.
    std::atomic<bool> saved = false;
    // The reload's answer is held back until the change has been stored, and then says what was stored
    // before it.
    server_.route("GET", "/agent-settings",
                  Reply::json(200, scripted_settings).wait_until([&] { return saved.load(); }));
    // Setting the flag here is what lets the held reload go, so its old answer can't leave before
    // the save has reached the server.
    server_.route("PUT", "/agent-settings", [&](const varnel_test::RecordedRequest&) {
        saved = true;
        return Reply::json(200, R"({"ok":true})");
    });
    picker->load();
    // Two requests: the load from open() and this reload. Without the wait the save could reach
    // the server first, and the reload would no longer be the older one.
    ASSERT_TRUE(server_.wait_for_requests(2));
    picker->save({"codex", "gpt-5"});
    // `busy` may clear with the save while the held reload is still out. Only when both have come
    // back do the labels prove that the old Claude Code answer was not applied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return all_answered(*picker); }, server_wait_ms));
    EXPECT_TRUE(saved);
    EXPECT_FALSE(picker->state().busy);
    EXPECT_EQ(picker->agent_select().label(), "Codex");
    EXPECT_EQ(picker->model_select().label(), "GPT-5");
    EXPECT_EQ(picker->state().settings->selection, (api::AgentSelection{"codex", "gpt-5"}));
}

TEST_F(ScriptedPicker, AKeptAgentThatStoppedAnsweringShowsItsDetail) {
    // The kept model "lab/a" is in no list, as Hermes reports none, so the select has only its id
    // to show, marked unavailable. Codex answers, which is why the agent select stays usable.
    server_.route("GET", "/agent-settings",
                  Reply::json(200, R"({"selection":{"agent":"hermes","model":"lab/a"},
      "agents":[{"id":"hermes","name":"Hermes","available":false,"detail":"Hermes isn't running.","models":[]},
                {"id":"codex","name":"Codex","available":true,"detail":"","models":[]}],"context":""})"));
    // Built here and not through open(), which makes the compact picker.
    picker_.reset(
        agents::AgentPicker::full({[url = server_.url()] { return url; }, [] { return api::Token(); }}, {}));
    picker_->show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return picker_->state().settings && !picker_->state().busy; }, server_wait_ms));
    auto* detail = picker_->findChild<QLabel*>("agent-detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->text(), "Hermes isn't running.");
    EXPECT_EQ(picker_->agent_select().label(), "Hermes (unavailable)");
    EXPECT_EQ(picker_->model_select().label(), "lab/a (unavailable)");
    EXPECT_FALSE(picker_->model_select().isEnabled());
    EXPECT_TRUE(picker_->agent_select().isEnabled()) << "another agent can still be chosen";
    EXPECT_TRUE(picker_->findChild<QPushButton*>("refresh-agents")->isEnabled());
}

TEST_F(ScriptedPicker, AnAnswerThatComesAfterThePickerIsGoneIsDropped) {
    open();
    std::atomic<bool> gone = false;
    server_.route("GET", "/agent-settings",
                  Reply::json(200, scripted_settings).wait_until([&] { return gone.load(); }));
    picker_->load();
    // The request has to be at the server before the picker goes, or there would be no answer on
    // its way to drop.
    ASSERT_TRUE(server_.wait_for_requests(2));
    picker_.reset();
    // Released only after the reset, so the answer is bound to find the picker gone.
    gone = true;
    // The request's task ends on its own; nothing of the picker is left for it to reach.
    QTest::qWait(0);
    // Still the load from open() and the one above: the late answer led to no further request.
    EXPECT_EQ(server_.requests().size(), 2u);
}

} // namespace
} // namespace varnel_desktop::view::testing
