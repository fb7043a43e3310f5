// Claude Code as a local agent: what one turn sends and reads back, and the discovery of its models.

#include "local_agent_fixture.hpp"
#include "server/agents/claude.hpp"
#include "server/agents/local.hpp"
#include "server/hermes/reply.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace agents = varnel_server::agents;
namespace traits = varnel_server::traits;
namespace activity = varnel_server::activity;
using nlohmann::ordered_json;
using Outcome = traits::Outcome<traits::Dispatched>;
using Models = traits::Outcome<std::vector<agents::Model>>;

namespace {

// Runs the Claude adapter against a fake claude program, which plays scripted output and logs each
// start with its arguments, directory and input. A test sets the script with fakes_.play(), calls
// dispatch() for a turn or models() for a discovery, and compares the result and the log. The log
// grows through the whole test, also across several play() calls, so an index into it counts the
// starts since the test began. The list below is the part of the command line that is the same for
// each turn; it is compared whole, so its order counts.
const std::vector<std::string> fixed_turn_arguments{"-p",
                                                    "--output-format",
                                                    "json",
                                                    "--tools",
                                                    "",
                                                    "--strict-mcp-config",
                                                    "--mcp-config",
                                                    R"({"mcpServers":{}})",
                                                    "--disable-slash-commands",
                                                    "--setting-sources",
                                                    "user",
                                                    "--settings",
                                                    R"({"disableAllHooks":true})"};

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
}

// dump() without an indent gives a single line, which the line-by-line listing needs.
std::string output(const ordered_json& value) {
    return value.dump();
}

// Completes once `count` programs have logged their start, or after a generous limit when they never do.
boost::asio::awaitable<void> program_started(const varnel_test::FakeAgents& fakes, std::size_t count) {
    boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Running out of time looks the same to the caller as success, so the caller has to check the
    // number of starts itself.
    while (fakes.starts().size() < count && std::chrono::steady_clock::now() < give_up) {
        tick.expires_after(std::chrono::milliseconds(20));
        co_await tick.async_wait(boost::asio::use_awaitable);
    }
}

} // namespace

class ClaudeAgent : public varnel_test::LocalAgentTest {
protected:
    void turn_prints(const std::string& stdout_text, int exit_status = 0) const {
        fakes_.play({{"claude", {{"turn", {{"stdout", stdout_text}, {"exit", exit_status}}}}}});
    }

    // Makes a new agent for each turn, so nothing but the session passed in links two turns. An
    // empty model and an absent session mean that no argument is sent for them.
    Outcome dispatch(const std::string& model = "", std::optional<std::string> session = std::nullopt,
                     const std::string& message = "Hi") {
        agents::Local local(fakes_.claude(), fakes_.workspace(), "claude", model);
        return run(local.dispatch("thread", message, std::move(session), {"desktop", std::nullopt, false},
                                  hooks_.hooks()));
    }

    Models models() { return run(agents::claude_models(fakes_.claude(), fakes_.workspace())); }
};

TEST_F(ClaudeAgent, ATurnSendsThePromptAndReadsTheAnswer) {
    turn_prints(
        output({{"type", "result"},
                {"result", "Watch: Done.\n\nAll done."},
                {"session_id", "s1"},
                {"is_error", false},
                {"modelUsage", {{"model-b", {{"inputTokens", 1}}}, {"model-a", ordered_json::object()}}}}));
    // The reply's first paragraph, without "Watch: ", becomes the short reply "Done.", and the
    // rest the full one. The models are joined in the order of the JSON text, b before a, which
    // ordered_json keeps and a sorted object would not.
    EXPECT_EQ(dispatch(), Outcome(traits::Dispatched{"s1", "All done.", "Done.", "model-b + model-a"}));

    const auto starts = fakes_.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["argv"].get<std::vector<std::string>>(), fixed_turn_arguments);
    // The program reports its directory with symbolic links resolved, so the expected path is
    // resolved too.
    EXPECT_EQ(std::filesystem::path(starts[0]["cwd"].get<std::string>()),
              std::filesystem::canonical(fakes_.workspace()));
    const auto events = fakes_.calls();
    ASSERT_EQ(events.size(), 2u);
    // The message goes in through standard input, after the format instruction and a line on its
    // source; it appears in no argument.
    EXPECT_EQ(events[1]["stdin"], std::string(varnel_server::hermes::reply_format_instruction) +
                                      "\n\n[Varnel · Mac · typed]\n\nHi");

    ASSERT_FALSE(hooks_.progress().empty());
    EXPECT_EQ(hooks_.progress().front(), activity::Progress(activity::Note{"Connecting to claude…"}));
    EXPECT_EQ(hooks_.handed_off(), 1);
    EXPECT_NE(hooks_.run(), nullptr);
    EXPECT_EQ(hooks_.approvals(), 0);
}

TEST_F(ClaudeAgent, TheModelAndTheSessionToResumeComeAfterTheFixedArguments) {
    struct Case {
        std::string model;
        std::optional<std::string> session;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"sonnet", std::nullopt, with(fixed_turn_arguments, {"--model", "sonnet"})},
        {"", "s0", with(fixed_turn_arguments, {"--resume", "s0"})},
        {"sonnet", "s0", with(fixed_turn_arguments, {"--model", "sonnet", "--resume", "s0"})},
    };
    turn_prints(output({{"result", "Watch: Hi"}, {"session_id", "s1"}}));
    for (const Case& c : cases) {
        ASSERT_TRUE(dispatch(c.model, c.session));
        EXPECT_EQ(fakes_.starts().back()["argv"].get<std::vector<std::string>>(), c.args) << c.model;
    }
}

TEST_F(ClaudeAgent, WhatATurnPrintsDecidesItsResult) {
    // é is one character but two bytes in UTF-8: 499 + 1 makes 500 characters in 501 bytes. The
    // expected message keeps the é whole, so the cut counts characters; a cut at 500 bytes would
    // split it.
    const std::string long_message = std::string(499, 'a') + "é" + "tail beyond the cut";
    struct Case {
        std::string name;
        std::string stdout_text;
        int exit_status;
        Outcome result;
    };
    // Failure is decided first: a non-zero exit or is_error gives the result text as the message,
    // even with no session, as in the long message. Only then are session and reply checked, so a
    // missing session matters only in a successful turn. Output that is not exactly one JSON value
    // gets the same message with exit 1 as with exit 0.
    const Case cases[] = {
        {"no models used",
         output({{"result", "Done."}, {"session_id", "s1"}, {"modelUsage", ordered_json::object()}}), 0,
         traits::Dispatched{"s1", "Done.", "Done.", std::nullopt}},
        {"failure status with its message",
         output({{"result", "Credit balance is too low"}, {"session_id", "s1"}}), 1,
         std::unexpected(std::string("Credit balance is too low"))},
        {"flagged as an error",
         output({{"result", "Not logged in"}, {"session_id", "s1"}, {"is_error", true}}), 0,
         std::unexpected(std::string("Not logged in"))},
        {"failure without a message", output({{"is_error", true}}), 0,
         std::unexpected(std::string("Claude could not answer; check its login and account on the host"))},
        {"long failure message", output({{"result", long_message}}), 2,
         std::unexpected(std::string(499, 'a') + "é")},
        {"no session", output({{"result", "Done."}}), 0,
         std::unexpected(std::string("Claude returned no session"))},
        {"reply not a text", output({{"result", 5}, {"session_id", "s1"}}), 0,
         std::unexpected(std::string("Claude returned no reply"))},
        {"empty reply", output({{"result", " \n "}, {"session_id", "s1"}}), 0,
         std::unexpected(std::string("Agent returned an empty reply"))},
        {"not JSON", "Error: unknown option", 1,
         std::unexpected(
             std::string("Claude returned an invalid response. Check claude auth status on the host."))},
        {"two values", output({{"result", "a"}, {"session_id", "s1"}}) + "{}", 0,
         std::unexpected(
             std::string("Claude returned an invalid response. Check claude auth status on the host."))},
    };
    for (const Case& c : cases) {
        turn_prints(c.stdout_text, c.exit_status);
        EXPECT_EQ(dispatch(), c.result) << c.name;
    }
}

TEST_F(ClaudeAgent, ATurnsOutputIsBoundedAndAnOverlongOneKillsTheProgram) {
    const std::string answer = output({{"result", "Watch: Hi"}, {"session_id", "s1"}});
    // White space after the value keeps it JSON, so the limit alone decides.
    fakes_.play({{"claude", {{"turn", {{"stdout", answer}, {"pad_to", agents::claude_output_limit}}}}}});
    EXPECT_EQ(dispatch(), Outcome(traits::Dispatched{"s1", "Hi", "Hi", std::nullopt}));

    // The program hangs after its output, so it can be gone only because it was killed, not
    // because it ended by itself.
    fakes_.play(
        {{"claude",
          {{"turn", {{"stdout", answer}, {"pad_to", agents::claude_output_limit + 1}, {"hang", true}}}}}});
    EXPECT_EQ(dispatch(), Outcome(std::unexpected(std::string("Claude reply exceeded the response limit"))));
    EXPECT_TRUE(varnel_test::process_gone(started_pid(1)));
}

TEST_F(ClaudeAgent, DiscoveryChecksTheSignInThenListsTheModels) {
    const ordered_json catalog = {
        {"type", "control_response"},
        {"response",
         {{"subtype", "success"},
          {"request_id", "varnel-discovery"},
          {"response",
           {{"models",
             {{{"value", "default"}, {"resolvedModel", "claude-x"}, {"displayName", "Default"}},
              {{"value", "sonnet"}, {"resolvedModel", "claude-sonnet-9"}, {"displayName", "Sonnet"}},
              {{"value", "opus"}},
              {{"displayName", "no value"}},
              {{"value", 7}}}}}}}}};
    // Two lines of other types come before the catalog and have to be skipped, not taken as the
    // answer.
    fakes_.play(
        {{"claude",
          {{"auth", {{"stdout", R"({"loggedIn": true, "authMethod": "claude.ai"})"}}},
           {"models",
            {{"lines", ordered_json::array({output({{"type", "system"}, {"subtype", "init"}}),
                                            output({{"type", "stream_event"}}), output(catalog)})}}}}}});
    // The default has an empty id and shows its resolved model in the name. "sonnet" takes the
    // resolved model as its id and the display name as its name; "opus" has neither and uses its
    // value for both. The entry without a value and the one whose value is the number 7 are left
    // out.
    EXPECT_EQ(models(),
              Models(std::vector<agents::Model>{
                  {"", "Agent default (claude-x)"}, {"claude-sonnet-9", "Sonnet"}, {"opus", "opus"}}));

    const auto starts = fakes_.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["argv"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"auth", "status", "--json"}));
    EXPECT_EQ(starts[1]["argv"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"-p", "--input-format", "stream-json", "--output-format",
                                        "stream-json", "--verbose", "--tools", "", "--strict-mcp-config",
                                        "--mcp-config", R"({"mcpServers":{}})", "--setting-sources", "user",
                                        "--settings", R"({"disableAllHooks":true})"}));
    for (const auto& start : starts) {
        EXPECT_EQ(std::filesystem::path(start["cwd"].get<std::string>()),
                  std::filesystem::canonical(fakes_.workspace()));
    }
    const auto events = fakes_.calls();
    const auto request =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.contains("stdin"); });
    ASSERT_NE(request, events.end());
    // The request ends in a line break, since the program reads one JSON message per line.
    EXPECT_EQ((*request)["stdin"],
              "{\"type\":\"control_request\",\"request_id\":\"varnel-discovery\",\"request\":{\"subtype\":"
              "\"initialize\"}}\n");
    // The listing program would go on running: it was killed once the catalog was read.
    EXPECT_TRUE(varnel_test::process_gone(started_pid(1)));
}

TEST_F(ClaudeAgent, DiscoveryFailures) {
    const std::string signed_in = R"({"loggedIn": true})";
    const std::string wrong_catalog =
        output({{"type", "control_response"}, {"response", {{"response", {{"models", {}}}}}}});
    struct Case {
        std::string name;
        ordered_json auth;
        ordered_json listing;
        std::string error; // empty: any JSON reader message
    };
    // An empty listing script belongs to the cases in which the sign-in check already ends the
    // discovery. A non-zero exit counts as not signed in even with loggedIn true. The listing goes
    // on running after its lines unless hang is false, as in the case where it ends without an
    // answer.
    const Case cases[] = {
        {"sign-in check not JSON",
         {{"stdout", "claude: unknown command"}},
         {},
         "Unable to check Claude sign-in; update Claude Code on the host"},
        {"not signed in", {{"stdout", R"({"loggedIn": false})"}}, {}, "Run claude auth login on the host."},
        {"signed in but failing",
         {{"stdout", signed_in}, {"exit", 1}},
         {},
         "Run claude auth login on the host."},
        {"sign-in answer beyond its limit",
         {{"stdout", signed_in}, {"pad_to", 1000000}, {"fill", "x"}},
         {},
         "Unable to check Claude sign-in; update Claude Code on the host"},
        {"listing ends without an answer",
         {{"stdout", signed_in}},
         {{"lines", ordered_json::array({output({{"type", "system"}})})}, {"hang", false}},
         "Claude model discovery failed; update Claude Code on the host"},
        {"listing line beyond its limit",
         {{"stdout", signed_in}},
         {{"pad_to", agents::discovery_line_limit + 1}, {"fill", "x"}},
         "Claude model discovery failed; update Claude Code on the host"},
        {"listing line not JSON",
         {{"stdout", signed_in}},
         {{"lines", ordered_json::array({"warning: old config"})}},
         ""},
        {"answer without a catalog",
         {{"stdout", signed_in}},
         {{"lines", ordered_json::array({wrong_catalog})}},
         "Claude returned no model catalog"},
    };
    for (const Case& c : cases) {
        fakes_.play({{"claude", {{"auth", c.auth}, {"models", c.listing}}}});
        // The error must come from what was read, not from waiting for a listing program that
        // never ends.
        const auto started = std::chrono::steady_clock::now();
        const Models result = models();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
        ASSERT_FALSE(result) << c.name;
        // The text comes from the JSON library, so only its position part is compared, which a
        // parse error on the first line contains.
        if (c.error.empty()) {
            EXPECT_NE(result.error().find(" at line 1 column "), std::string::npos)
                << c.name << ": " << result.error();
        } else {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
    for (const auto& start : fakes_.starts()) {
        EXPECT_TRUE(varnel_test::process_gone(start["pid"].get<pid_t>()));
    }
}

TEST_F(ClaudeAgent, ADefaultWithoutItsModelAndAnAbandonedDiscovery) {
    const std::string catalog = output(
        {{"type", "control_response"}, {"response", {{"response", {{"models", {{{"value", "default"}}}}}}}}});
    // No sign-in answer is scripted, yet the discovery gets to the listing, so the fake's own
    // default counts as signed in.
    fakes_.play({{"claude", {{"models", {{"lines", ordered_json::array({catalog})}}}}}});
    EXPECT_EQ(models(), Models(std::vector<agents::Model>{{"", "Agent default"}}));

    // The listing never answers; the registry bounds it, and the program must not outlive the bound. Here
    // the bound runs out once the program is running.
    fakes_.play({{"claude", {{"models", ordered_json::object()}}}});
    using namespace boost::asio::experimental::awaitable_operators;
    // The lambda is kept in a variable because its coroutine reaches this through the lambda
    // object, which must live until run() returns.
    const auto bounded = [this]() -> boost::asio::awaitable<bool> {
        // The || operator ends with the first side to finish and cancels the other. The first
        // discovery logged two starts, and this one adds the sign-in check as the third and the
        // listing as the fourth, so a count of 4 means that the listing is running.
        auto raced = co_await (agents::claude_models(fakes_.claude(), fakes_.workspace()) ||
                               program_started(fakes_, 4));
        co_return raced.index() == 1;
    };
    EXPECT_TRUE(run(bounded()));
    const auto starts = fakes_.starts();
    ASSERT_EQ(starts.size(), 4u);
    // Index 3 is the fourth start, the listing. Its end is waited for, as the process may still be
    // going away when the race is over.
    EXPECT_TRUE(varnel_test::wait_process_gone(starts[3]["pid"].get<pid_t>()));
}
