// Codex as a local agent over its app server: the exchange of one turn, its failures, and model discovery.

#include "local_agent_fixture.hpp"
#include "server/agents/codex.hpp"
#include "server/agents/codex_rpc.hpp"
#include "server/agents/local.hpp"
#include "server/credit/credit.hpp"
#include "server/hermes/reply.hpp"
#include "tests/support/agent_shapes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fstream>

namespace agents = varnel_server::agents;
namespace traits = varnel_server::traits;
namespace turn_progress = varnel_server::turn_progress;
namespace real = varnel_test::real;
using nlohmann::ordered_json;
using Outcome = traits::Outcome<traits::Dispatched>;
using Models = traits::Outcome<std::vector<varnel_server::Model>>;

namespace {

// The script gives only the result. The fake pairs it with the request being answered, so no id is
// written here.
ordered_json respond(const ordered_json& result) {
    return {{"respond", result}};
}
// The message goes out exactly as given, so the caller chooses its kind: a method without an id is
// a notification, and a method with an id is a request the client has to answer.
ordered_json send(const ordered_json& message) {
    return {{"send", message}};
}
// A piece of the agent's answer. Pieces are joined before the reply is read, so a test may split
// the text anywhere, even inside the "Watch:" marker.
ordered_json delta(const std::string& text) {
    return {{"delta", text}};
}
// Ends a turn. The id is fixed, yet this also ends turns whose turn/start was answered with an
// empty object, so a test need not announce "turn-1" first.
ordered_json completed(const std::string& status = "completed") {
    return send(
        {{"method", "turn/completed"}, {"params", {{"turn", {{"id", "turn-1"}, {"status", status}}}}}});
}
// One call's script, for every call of the method.
ordered_json always(std::initializer_list<ordered_json> actions) {
    // Adding the actions one by one keeps each of them a single element. A braced nlohmann list
    // can turn into an object when its elements are pairs that begin with a string.
    ordered_json script = ordered_json::array();
    for (const auto& action : actions) {
        script.push_back(action);
    }
    // A method's value is a list of scripts, and each script is a list of actions, so always({a,
    // b}) gives [[a, b]]. A method that must answer differently from call to call lists several
    // scripts instead, as model/list does in the discovery test.
    ordered_json calls = ordered_json::array();
    calls.push_back(std::move(script));
    return calls;
}

// The model named here is the one a dispatch reports when no reroute follows, which is why some
// tests expect "gpt-5".
const ordered_json thread_started = always({respond({{"thread", {{"id", "t1"}}}, {"model", "gpt-5"}})});

} // namespace

// A test first lays down the fake's script, then runs a dispatch or a discovery, which starts the
// program, and only then reads what the program received. The order matters: messages are looked
// up by the pid of a started program.
class CodexAgent : public varnel_test::LocalAgentTest {
protected:
    // Methods left out fall back on the fake's own answers. That is why initialize is scripted
    // only where it must be refused. A later call sets the script for the programs started after
    // it, which the table tests rely on.
    void codex_plays(const ordered_json& methods) const { fakes_.play({{"codex", methods}}); }

    // An empty model leaves "model" out of the thread request, and a session turns thread/start
    // into thread/resume. The run ends within the return statement, so the local agent and the
    // temporary hooks outlive the coroutine that uses them.
    Outcome dispatch(const std::string& model = "", std::optional<std::string> session = std::nullopt) {
        agents::Local local(fakes_.codex(), fakes_.workspace(), "codex", model);
        return run(local.dispatch("thread", "Hi", std::move(session), {"Apple Watch", std::nullopt, true},
                                  hooks_.hooks()));
    }

    Models models() { return run(agents::codex_models(fakes_.codex(), fakes_.workspace())); }

    // The messages the first program received, each in its compact written form.
    std::vector<std::string> received(std::size_t program = 0) const {
        std::vector<std::string> lines;
        // The index counts program starts from zero. It passes 0 except where a test expects a
        // second program.
        for (const auto& message : fakes_.received(started_pid(program))) {
            // The dump has no added whitespace and the comparison is on text, so the expected
            // strings also fix the order of the keys, such as cwd before approvalPolicy.
            lines.push_back(message.dump());
        }
        return lines;
    }

    // The path as a JSON string, quotes and escapes included, ready to be set into an expected
    // message.
    std::string workspace_text() const { return ordered_json(fakes_.workspace().string()).dump(); }
};

// The script mixes the answer with things that can arrive around it: a delta ahead of the
// turn/start response, two approval requests, a reroute and a notification that shows nothing.
// Each await follows a request to the client, so the script does not run on to the end of the turn
// before the refusal is in.
TEST_F(CodexAgent, ATurnIsTheExchangeOfTheAppServer) {
    codex_plays(
        {{"thread/start", thread_started},
         {"turn/start",
          always({delta("Wat"), // before the answer that starts the turn, and kept
                  send({{"id", 41}, {"method", "applyPatchApproval"}, {"params", ordered_json::object()}}),
                  {{"await", true}},
                  respond({{"turn", {{"id", "turn-1"}}}}),
                  delta("ch: Hi\n\nHello"),
                  send({{"id", "req-7"}, {"method", "execCommandApproval"}, {"params", {{"command", "ls"}}}}),
                  {{"await", true}},
                  send({{"method", "model/rerouted"}, {"params", {{"toModel", "gpt-mini"}}}}),
                  send({{"method", "thread/tokenUsage/updated"}, {"params", ordered_json::object()}}),
                  completed()})}});
    // "Wat" and "ch: Hi\n\nHello" join to "Watch: Hi\n\nHello". The marked line gives the short
    // text "Hi", the rest gives the reply "Hello", and the reroute replaces the "gpt-5" of
    // thread/start with "gpt-mini".
    EXPECT_EQ(dispatch(), Outcome(traits::Dispatched{"t1", "Hello", "Hi", "gpt-mini"}));

    // The prompt has three parts with a blank line between them: the reply format, a heading made
    // from the source, and the user's own text last.
    const std::string prompt = std::string(varnel_server::hermes::reply_format_instruction) +
                               "\n\n[Varnel · Watch · dictated: speech-to-text, so words may be misheard or "
                               "misspelled. Infer what was meant.]\n\nHi";
    // The client numbers its own requests 1 to 3, and the initialized notification has no id. A
    // refusal repeats the id it was asked with in its own type, the number 41 or the string
    // "req-7".
    EXPECT_EQ(
        received(),
        (std::vector<std::string>{
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"varnel","version":"0.1.0"}}})",
            R"({"method":"initialized","params":{}})",
            R"({"id":2,"method":"thread/start","params":{"cwd":)" + workspace_text() +
                R"(,"approvalPolicy":"never","sandbox":"read-only"}})",
            R"({"id":3,"method":"turn/start","params":{"threadId":"t1","input":[{"type":"text","text":)" +
                ordered_json(prompt).dump() + "}]}}",
            R"({"id":41,"error":{"code":-32601,"message":"Varnel chat cannot approve tool requests"}})",
            R"({"id":"req-7","error":{"code":-32601,"message":"Varnel chat cannot approve tool requests"}})",
        }));
    const auto starts = fakes_.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["argv"], ordered_json::array({"app-server"}));
    // A process reports its working directory with symbolic links resolved, so the workspace path
    // has to be resolved too before the two can be equal.
    EXPECT_EQ(std::filesystem::path(starts[0]["cwd"].get<std::string>()),
              std::filesystem::canonical(fakes_.workspace()));

    // The early delta is shown as progress as well as kept for the reply. The token usage
    // notification and the refused approvals leave no entry.
    EXPECT_EQ(hooks_.progress(), (std::vector<turn_progress::Progress>{
                                     turn_progress::Note{"Connecting to codex…"},
                                     turn_progress::Text{"Wat"},
                                     turn_progress::Text{"ch: Hi\n\nHello"},
                                     turn_progress::Note{"Codex changed its model to gpt-mini"},
                                 }));
    // The turn is handed off once, although text arrived before turn/start was answered.
    EXPECT_EQ(hooks_.handed_off(), 1);
    // Approval requests are refused on the connection itself and never reach the user's hook.
    EXPECT_EQ(hooks_.approvals(), 0);
    EXPECT_TRUE(varnel_test::process_gone(started_pid()));
}

// The resume answer names no model, so none is reported: the requested "gpt-x" is not passed off
// as the one that ran. A reply with only the marked line serves as both the full and the short
// text.
TEST_F(CodexAgent, AResumedThreadNamesItsModelAndThread) {
    codex_plays(
        {{"thread/resume", always({respond({{"thread", {{"id", "t1"}}}})})},
         {"turn/start", always({respond(ordered_json::object()), delta("Watch: Again"), completed()})}});
    EXPECT_EQ(dispatch("gpt-x", "t1"), Outcome(traits::Dispatched{"t1", "Again", "Again", std::nullopt}));
    const auto lines = received();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2],
              R"({"id":2,"method":"thread/resume","params":{"cwd":)" + workspace_text() +
                  R"(,"approvalPolicy":"never","sandbox":"read-only","model":"gpt-x","threadId":"t1"}})");
}

TEST_F(CodexAgent, TurnFailures) {
    // 506 characters, of which the expected error keeps the first 500, so none of "beyond" may
    // show.
    const std::string long_message = std::string(500, 'e') + "beyond";
    // Builds the script of a turn that starts normally and then goes wrong: turn/start is answered
    // first, and the given actions follow in the same call.
    const auto turn = [](std::initializer_list<ordered_json> after_start) {
        ordered_json actions = ordered_json::array({respond(ordered_json::object())});
        for (const auto& action : after_start) {
            actions.push_back(action);
        }
        // The outer array makes the actions one call's script, the same shape that always()
        // builds.
        return ordered_json{{"thread/start", thread_started}, {"turn/start", ordered_json::array({actions})}};
    };
    // Takes the whole turn object, because these cases need an error beside the status or a status
    // without one.
    const auto turn_ended = [](const ordered_json& turn_value) {
        return send({{"method", "turn/completed"}, {"params", {{"turn", turn_value}}}});
    };
    struct Case {
        std::string name;
        ordered_json methods;
        std::string error; // empty: any JSON reader message
    };
    // The over-limit cases sit just past the boundary: a line one longer than allowed, and two
    // halves that fill an even reply limit exactly before "!" adds one more. A program that exits
    // silently gets the login hint, while one that wrote to stderr has those words quoted without
    // their colour codes. A thread id of 5 counts as no thread because it is not a string. The
    // lost thread is an error here since no session was given, so there is nothing to start afresh
    // from.
    const Case cases[] = {
        {"failed with a message",
         turn({turn_ended({{"status", "failed"}, {"error", {{"message", "usage limit reached"}}}})}),
         "usage limit reached"},
        {"interrupted", turn({turn_ended({{"status", "interrupted"}})}), "Codex turn did not complete"},
        {"long message", turn({turn_ended({{"status", "failed"}, {"error", {{"message", long_message}}}})}),
         std::string(500, 'e')},
        {"closed before the end", turn({delta("Watch: partial"), {{"exit", 0}}}),
         "Codex closed its connection. Check codex login on the host."},
        {"empty reply", turn({delta("  "), completed()}), "Agent returned an empty reply"},
        {"not JSON", turn({{{"raw", "panic: oh no\n"}}}), ""},
        {"a line beyond the limit", turn({{{"long_line", agents::codex_line_limit + 1}}}),
         "Codex response exceeded the limit"},
        {"a reply beyond the limit",
         turn({{{"delta_of", agents::codex_reply_limit / 2}},
               {{"delta_of", agents::codex_reply_limit / 2}},
               delta("!"),
               completed()}),
         "Codex reply exceeded the limit"},
        {"no thread",
         {{"thread/start", always({respond({{"thread", {{"id", 5}}}})})}},
         "Codex returned no thread"},
        {"thread refused",
         {{"thread/start", always({{{"error", {{"code", 1}, {"message", "no such thread"}}}}})}},
         "no such thread"},
        {"error without a message",
         {{"thread/start", always({{{"error", "nope"}}})}},
         "Codex request failed"},
        {"initialize refused",
         {{"initialize", always({{{"error", {{"message", "unsupported client"}}}}})}},
         "unsupported client"},
        {"ended with its own words",
         turn({{{"stderr", "\x1b[31mERROR\x1b[0m codex: thread 'main' panicked\n"}}, {{"exit", 101}}}),
         "Codex closed its connection: ERROR codex: thread 'main' panicked"},
        {"a thread it lost, without being asked to resume",
         {{"thread/start", real::codex_lost_thread("t1")}},
         "no rollout found for thread id t1"},
    };
    // Each case starts a program of its own, so a connection broken by one case cannot affect the
    // next.
    for (const Case& c : cases) {
        codex_plays(c.methods);
        const Outcome result = dispatch();
        // Reading error() from a successful result is undefined, so an unexpected success ends the
        // test here.
        ASSERT_FALSE(result) << c.name;
        if (c.error.empty()) {
            // The position is the part of the parser's message that is checked, which leaves the
            // rest of its wording free to change with the library.
            EXPECT_NE(result.error().find(" at line 1 column "), std::string::npos)
                << c.name << ": " << result.error();
        } else {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
    // Covers the programs of all the cases, including those that had not exited by themselves when
    // the client gave up on them.
    for (const auto& start : fakes_.starts()) {
        EXPECT_TRUE(varnel_test::process_gone(start["pid"].get<pid_t>()));
    }
}

// The counterpart of the over-long line in TurnFailures: together they fix the limit as inclusive.
// The padding fills the line but not the reply, which is just "x" and, having no marked line, is
// its own short text.
TEST_F(CodexAgent, ALineOfExactlyTheLimitIsRead) {
    codex_plays({{"thread/start", thread_started},
                 {"turn/start", always({respond(ordered_json::object()),
                                        {{"padded_delta", agents::codex_line_limit}},
                                        completed()})}});
    EXPECT_EQ(dispatch(), Outcome(traits::Dispatched{"t1", "x", "x", "gpt-5"}));
}

// The cursor of each page is sent with the next request, and a null cursor ends the list. The
// configured model is asked for last, on the same connection.
TEST_F(CodexAgent, DiscoveryReadsEveryPageAndTheConfiguredDefault) {
    codex_plays({{"account/read", always({respond({{"account", {{"type", "chatgpt"}}}})})},
                 {"model/list",
                  ordered_json::array({
                      ordered_json::array(
                          {respond({{"data", ordered_json::array({{{"model", "a"}, {"displayName", "A"}},
                                                                  {{"id", "no model"}}})},
                                    {"nextCursor", "c1"}})}),
                      ordered_json::array(
                          {respond({{"data", ordered_json::array({{{"model", "b"}, {"displayName", 5}}})},
                                    {"nextCursor", "c2"}})}),
                      ordered_json::array(
                          {respond({{"data", ordered_json::array({{{"model", "c"}, {"displayName", "C"}}})},
                                    {"nextCursor", nullptr}})}),
                  })},
                 {"config/read", always({respond({{"config", {{"model", "gpt-x"}}}})})}});
    // The default comes first, with an empty id so that choosing it names no model. The entry
    // without "model" is dropped, and the one whose displayName is the number 5 falls back to its
    // id "b".
    EXPECT_EQ(models(), Models(std::vector<varnel_server::Model>{
                            {"", "Agent default (gpt-x)"}, {"a", "A"}, {"b", "b"}, {"c", "C"}}));
    // The cursor goes null, "c1", "c2" over requests 3 to 5, so no page is asked for twice or
    // skipped.
    EXPECT_EQ(
        received(),
        (std::vector<std::string>{
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"varnel","version":"0.1.0"}}})",
            R"({"method":"initialized","params":{}})",
            R"({"id":2,"method":"account/read","params":{"refreshToken":false}})",
            R"({"id":3,"method":"model/list","params":{"limit":100,"cursor":null,"includeHidden":false}})",
            R"({"id":4,"method":"model/list","params":{"limit":100,"cursor":"c1","includeHidden":false}})",
            R"({"id":5,"method":"model/list","params":{"limit":100,"cursor":"c2","includeHidden":false}})",
            R"({"id":6,"method":"config/read","params":{"includeLayers":false}})",
        }));
    EXPECT_TRUE(varnel_test::process_gone(started_pid()));
}

TEST_F(CodexAgent, DiscoveryFailures) {
    // It has no nextCursor, which ends the list just as a null one does. Its entry has no
    // displayName either, so the expected name is the id "a".
    const ordered_json one_page = always({respond({{"data", ordered_json::array({{{"model", "a"}}})}})});
    const ordered_json signed_in = always({respond({{"account", {{"type", "apiKey"}}}})});
    struct Case {
        std::string name;
        ordered_json methods;
        // Holds either the list or the error, so one comparison covers the cases that still
        // succeed as well as those that fail.
        Models result;
    };
    // Failing to learn the configured model costs only the default entry: the catalog is still
    // returned. An account that is null or absent asks for a login, whereas a refused account
    // request gives the generic error. The case with no methods at all relies on the fake's own
    // answer to account/read.
    const Case cases[] = {
        {"config refused",
         {{"account/read", signed_in},
          {"model/list", one_page},
          {"config/read", always({{{"error", {{"message", "bad config"}}}}})}},
         std::vector<varnel_server::Model>{{"a", "a"}}},
        {"no configured model",
         {{"account/read", signed_in},
          {"model/list", one_page},
          {"config/read", always({respond({{"config", {{"model", nullptr}}}})})}},
         std::vector<varnel_server::Model>{{"a", "a"}}},
        {"signed out",
         {{"account/read", always({respond({{"account", nullptr}})})}},
         std::unexpected(std::string("Run codex login on the host."))},
        {"signed out, as the real one says it", ordered_json::object(),
         std::unexpected(std::string("Run codex login on the host."))},
        {"signed in through a provider's own key",
         {{"account/read", real::codex_key_account()}, {"model/list", one_page}},
         std::vector<varnel_server::Model>{{"a", "a"}}},
        {"no account key",
         {{"account/read", always({respond(ordered_json::object())})}},
         std::unexpected(std::string("Run codex login on the host."))},
        {"page without data",
         {{"account/read", signed_in}, {"model/list", always({respond({{"data", "none"}})})}},
         std::unexpected(std::string("Codex returned no model catalog"))},
        {"account refused",
         {{"account/read", always({{{"error", ordered_json::object()}}})}},
         std::unexpected(std::string("Codex request failed"))},
    };
    for (const Case& c : cases) {
        codex_plays(c.methods);
        EXPECT_EQ(models(), c.result) << c.name;
    }
}

TEST_F(CodexAgent, AnAbandonedDiscoveryLeavesNoProgram) {
    // The account request is never answered, so discovery cannot end by itself and only cancelling
    // it can.
    codex_plays({{"account/read", always({{{"hang", true}}})}});
    using namespace boost::asio::experimental::awaitable_operators;
    // The captured this lives in the lambda object and not in the coroutine frame, so the lambda
    // is kept in a named variable that outlasts the run.
    const auto bounded = [this]() -> boost::asio::awaitable<bool> {
        boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor,
                                        std::chrono::milliseconds(1500));
        // When one side finishes, the operator cancels the other and waits for it to end before it
        // returns. Discovery has therefore completed its own cleanup by the time the race is
        // decided.
        auto raced = co_await (agents::codex_models(fakes_.codex(), fakes_.workspace()) ||
                               limit.async_wait(boost::asio::use_awaitable));
        // Index 1 is the timer. Index 0 would mean that discovery came back with a result, and the
        // test would not have exercised cancellation.
        co_return raced.index() == 1;
    };
    EXPECT_TRUE(run(bounded()));
    // Checked straight after the race, so stopping the program has to be part of cancelling and
    // cannot be left for later.
    EXPECT_TRUE(varnel_test::process_gone(started_pid()));
}

// The turn holds two agent messages with a command between them. Only the last one becomes the
// reply. Its marked line gives the short text, and the earlier message does not leak into either.
TEST_F(CodexAgent, ATurnThatRunsACommandRepliesWithItsFinalAnswerAndShowsTheRestAsSteps) {
    codex_plays(
        {{"thread/start", real::codex_thread("t9")},
         {"turn/start", real::codex_tool_turn("t9", "I will look at the folder first.", "/bin/bash -lc ls",
                                              "Watch: Listed the folder\n\nThe folder is empty.")}});
    EXPECT_EQ(dispatch(),
              Outcome(traits::Dispatched{"t9", "The folder is empty.", "Listed the folder", "gpt-fake"}));
    // The pieces of both messages are shown as they come; the commentary then becomes a step of its own.
    std::vector<turn_progress::Progress> steps;
    std::string streamed;
    // Text pieces are joined and the other events kept in order, so the test does not depend on
    // how the messages were cut into pieces or where the pieces fell between the steps.
    for (const auto& event : hooks_.progress()) {
        if (const auto* text = std::get_if<turn_progress::Text>(&event)) {
            streamed += text->delta;
        } else {
            steps.push_back(event);
        }
    }
    // The two messages run together with nothing between them because this is the raw stream. The
    // final answer appears here but not among the steps below.
    EXPECT_EQ(streamed, "I will look at the folder first.Watch: Listed the folder\n\nThe folder is empty.");
    // The commentary is noted before the command starts, and the shared call id ties the start of
    // the command to its finish.
    EXPECT_EQ(steps, (std::vector<turn_progress::Progress>{
                         turn_progress::Note{"Connecting to codex…"},
                         turn_progress::Note{"I will look at the folder first."},
                         turn_progress::ToolStarted{"call_0b061e20", "/bin/bash -lc ls"},
                         turn_progress::ToolFinished{"call_0b061e20", false},
                     }));
}

TEST_F(CodexAgent, ARefusalForWantOfQuotaReadsAsOutOfCredit) {
    // The message alone does not say that quota ran out. Only codexErrorInfo does, so this checks
    // that the code is read as well as the text.
    const auto refused = [](const std::string& message) {
        const ordered_json error = {{"message", message}, {"codexErrorInfo", "usageLimitExceeded"}};
        return always({respond(ordered_json::object()),
                       send({{"method", "turn/completed"},
                             {"params", {{"turn", {{"status", "failed"}, {"error", error}}}}}})});
    };
    struct Case {
        std::string name;
        ordered_json turn;
        std::string error;
    };
    // The first message stays as it is, while the second gets "(usage limit exceeded)" added.
    // Credit detection works on the error text alone, so the code's meaning has to be carried into
    // that text.
    const Case cases[] = {
        {"as the real one says it", real::codex_quota_turn("t1"),
         "Quota exceeded. Check your plan and billing details."},
        {"in other words", refused("You've hit your limit."),
         "You've hit your limit. (usage limit exceeded)"},
    };
    for (const Case& c : cases) {
        codex_plays({{"thread/start", real::codex_thread("t1")}, {"turn/start", c.turn}});
        const Outcome result = dispatch();
        EXPECT_EQ(result, Outcome(std::unexpected(c.error))) << c.name;
        // The test for failure comes first, so error() is not read from a result that succeeded.
        EXPECT_TRUE(!result && varnel_server::credit::out_of_credit(result.error())) << c.name;
    }
}

// With a session given, a lost thread is recovered instead of reported: the refused resume is
// followed by a second program that opens thread "t2", and the caller gets the new id to keep.
TEST_F(CodexAgent, AThreadCodexNoLongerHasStartsANewOneFromTheThreadsDigest) {
    codex_plays({{"thread/resume", real::codex_lost_thread("t1")},
                 {"thread/start", real::codex_thread("t2")},
                 {"turn/start", real::codex_answer_turn("t2", "Watch: Fresh\n\nStarted over")}});
    traits::Hooks hooks = hooks_.hooks();
    // The digest already contains the current message, so it takes the place of "Hi" in the new
    // turn and is not sent in addition to it.
    hooks.fresh_start = [] { return std::string("The digest\n\nCurrent message:\nHi"); };
    agents::Local local(fakes_.codex(), fakes_.workspace(), "codex", "");
    const traits::Source source{"Apple Watch", std::nullopt, true};
    EXPECT_EQ(run(local.dispatch("thread", "Hi", "t1", source, hooks)),
              Outcome(traits::Dispatched{"t2", "Started over", "Fresh", "gpt-fake"}));
    // One start for the failed resume and one for the new thread. The lookup of program 1 below
    // needs both.
    ASSERT_EQ(fakes_.starts().size(), 2u);
    const auto second = fakes_.received(started_pid(1));
    // The second program goes through the handshake again, so thread/start is message 2 and
    // turn/start is message 3.
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[2]["method"], "thread/start");
    // The digest gets the same format instruction and source heading as an ordinary message.
    EXPECT_EQ(second[3]["params"]["input"][0]["text"],
              agents::prompt(source, "The digest\n\nCurrent message:\nHi"));
}

// The file exists and is executable, so starting it succeeds. The failure comes from env, which
// cannot find the interpreter and says so on stderr, and those words have to reach the caller.
TEST_F(CodexAgent, AProgramThatCannotBeRunSaysSo) {
    const auto program = fakes_.workspace().parent_path() / "codex-npm";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything tries to run it.
    std::ofstream(program) << "#!/usr/bin/env varnel-missing-interpreter\n";
    // A newly written file has no execute permission, and without it the start would fail before
    // env could run.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    agents::Local local(program, fakes_.workspace(), "codex", "");
    const Outcome turn =
        run(local.dispatch("thread", "Hi", std::nullopt, {"desktop", std::nullopt, false}, hooks_.hooks()));
    const Models models = run(agents::codex_models(program, fakes_.workspace()));
    ASSERT_FALSE(turn);
    ASSERT_FALSE(models);
    // A dispatch and a discovery must report the problem in the same way. Only the beginning and
    // the interpreter's name are checked, because the rest of env's wording differs between
    // systems.
    for (const std::string& error : {turn.error(), models.error()}) {
        EXPECT_TRUE(error.starts_with("Codex could not start: /usr/bin/env: ")) << error;
        EXPECT_NE(error.find("varnel-missing-interpreter"), std::string::npos) << error;
    }
}
