// The agent picker's records and its two requests against a scripted server: the address and its id
// encoding, what a load reads and refuses, what a save sends, and every failure's text.

#include "api/agent_settings_calls.hpp"
#include "api/tests/proving_fake.hpp"
#include "common/process.hpp"
#include "tests/support/free_port.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = varnel_desktop::api;
using api_test::ProvingFake;
using nlohmann::json;
using varnel_test::Reply;

// Shared by the reader's test and the load's. It carries keys the records have no field for
// (`later`, `kind`, `tier`, `future`) and leaves out `automatic`, so one body shows both that
// unknown keys are skipped and that this key may be missing.
const std::string settings_body = R"json({
  "selection": {"agent": "codex", "model": "gpt-5", "later": 1},
  "agents": [
    {"id": "hermes", "name": "Hermes", "available": false, "detail": "Start Hermes first.", "models": []},
    {"id": "codex", "name": "Codex", "available": true, "detail": "", "kind": "cli",
     "models": [{"id": "", "name": "Agent default (gpt-5)"}, {"id": "gpt-5", "name": "GPT-5", "tier": "x"}]}
  ],
  "context": "Changing agent or model starts a new session.",
  "future": {"anything": [1, 2]}
})json";

// ASCII letters, digits and the hyphen stay as they are; each other byte becomes a percent sign
// and two capital hex digits. So é, two bytes in UTF-8, gives %C3%A9, and "../" gives %2E%2E%2F,
// which can't step out of its path segment. The base is joined as given, its trailing slash kept.
// Only a missing thread picks the general address: an empty one still gets the conversation's,
// with nothing between the slashes.
TEST(AgentSettingsUrl, EncodesTheThreadIdByteByByte) {
    struct Case {
        std::string base;
        std::optional<std::string> thread;
        std::string url;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8787", std::nullopt, "http://127.0.0.1:8787/agent-settings"},
        {"http://127.0.0.1:8787/", std::nullopt, "http://127.0.0.1:8787//agent-settings"},
        {"http://h", "a b/c", "http://h/conversations/a%20b%2Fc/agent-settings"},
        {"http://h", "", "http://h/conversations//agent-settings"},
        {"http://h", "../x_y.z", "http://h/conversations/%2E%2E%2Fx%5Fy%2Ez/agent-settings"},
        {"http://h", "\xC3\xA9~?#", "http://h/conversations/%C3%A9%7E%3F%23/agent-settings"},
        {"http://h", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d",
         "http://h/conversations/1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d/agent-settings"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api::agent_settings_url(c.base, c.thread), c.url) << c.thread.value_or("(none)");
    }
}

TEST(AgentSettingsRecords, AreReadStrictlyByKeyAndUnknownKeysSkipped) {
    const auto read = api::read_agent_settings(settings_body);
    ASSERT_TRUE(read) << read.error();
    const api::AgentSettings expected{
        {"codex", "gpt-5"},
        false,
        {{"hermes", "Hermes", false, "Start Hermes first.", {}},
         {"codex", "Codex", true, "", {{"", "Agent default (gpt-5)"}, {"gpt-5", "GPT-5"}}}},
        "Changing agent or model starts a new session."};
    EXPECT_EQ(*read, expected) << "an answer without automatic is not automatic";

    // One fault to a body, in order: no context, no agents, no selection, a selection without its
    // model, an agent without its detail, context given twice, automatic as a string, an object
    // never closed, and a page that is not JSON.
    const std::string refused[] = {
        R"({"selection":{"agent":"a","model":""},"agents":[]})",
        R"({"selection":{"agent":"a","model":""},"context":""})",
        R"({"agents":[],"context":""})",
        R"({"selection":{"agent":"a"},"agents":[],"context":""})",
        R"({"selection":{"agent":"a","model":""},"agents":[{"id":"a","name":"A","available":true,"models":[]}],"context":""})",
        R"({"selection":{"agent":"a","model":""},"agents":[],"context":"","context":"again"})",
        R"({"selection":{"agent":"a","model":""},"automatic":"yes","agents":[],"context":""})",
        R"({"selection":{"agent":"a","model":""},"agents":[],"context":"")",
        "<html>busy</html>",
    };
    // The wording is left open; what counts is that each refusal has some text, as a load passes
    // it on unchanged.
    for (const std::string& body : refused) {
        const auto failed = api::read_agent_settings(body);
        ASSERT_FALSE(failed) << body;
        EXPECT_FALSE(failed.error().empty()) << body;
    }
}

// The text is compared to the byte, since a save sends this same layout as its body. An empty
// model is written as an empty string, not left out, and quotes inside a model's name are escaped.
TEST(AgentSettingsRecords, ASelectionIsWrittenAgentFirstIndentedByTwo) {
    EXPECT_EQ(api::write_selection({"codex", ""}), "{\n  \"agent\": \"codex\",\n  \"model\": \"\"\n}");
    EXPECT_EQ(api::write_selection({"claude", "opus \"4\""}),
              "{\n  \"agent\": \"claude\",\n  \"model\": \"opus \\\"4\\\"\"\n}");
}

// Runs the two requests for the thread "t 1", whose space makes each test cover the encoded
// address too. SIGPIPE is ignored so that writing to a connection the other end has closed gives
// an error instead of ending the test process.
class AgentSettingsCalls : public ProvingFake {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    std::string url() const { return api::agent_settings_url(server_.url(), "t 1"); }
};

TEST_F(AgentSettingsCalls, ALoadSendsTheTokenAndReadsTheSettings) {
    server_.route("GET", "/conversations/*/agent-settings", Reply::json(200, settings_body));
    const auto loaded = api::load_agent_settings(url(), token_);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->selection, (api::AgentSelection{"codex", "gpt-5"}));
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/conversations/t%201/agent-settings");
    EXPECT_EQ(sent[0].authorization, "Bearer " + token_);
}

// A load reports only the status of a refusal, even when the body gives a reason, whereas a save
// shows the server's reason. A body that arrives but can't be read gives the reader's text, and a
// server that can't be reached gives the client's text after the prefix.
TEST_F(AgentSettingsCalls, ALoadThatFailsSaysWhy) {
    struct Case {
        Reply reply;
        std::string text;
    };
    const Case cases[] = {
        {Reply::json(503, R"({"error":"busy"})"), "Agent settings unavailable: http status: 503"},
        {Reply::json(400, R"({"error":"Agent selection is disabled"})"),
         "Agent settings unavailable: http status: 400"},
    };
    // Each pass sets the same route again and counts on the newer reply taking the place of the
    // one before.
    for (const Case& c : cases) {
        server_.route("GET", "/conversations/*/agent-settings", c.reply);
        const auto loaded = api::load_agent_settings(url(), token_);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.text);
    }
    // The reader's own text, without the prefix of a failed call.
    server_.route("GET", "/conversations/*/agent-settings", Reply::text(200, "<html>maintenance</html>"));
    const auto unreadable = api::load_agent_settings(url(), token_);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().find("Agent settings unavailable"), std::string::npos) << unreadable.error();
    EXPECT_EQ(unreadable.error(), api::read_agent_settings("<html>maintenance</html>").error());

    // Nothing is expected to listen on the free port. The rest of the text is the client's, so the
    // test asks only for the prefix and for something after it.
    const auto nobody = api::load_agent_settings(
        api::agent_settings_url("http://127.0.0.1:" + std::to_string(varnel_test::free_port()), std::nullopt),
        std::nullopt);
    ASSERT_FALSE(nobody);
    EXPECT_TRUE(nobody.error().starts_with("Agent settings unavailable: ")) << nobody.error();
    EXPECT_GT(nobody.error().size(), std::string("Agent settings unavailable: ").size());
}

// The reply's body is deliberately not JSON: a 200 alone makes the save a success, and its body is
// not read as settings.
TEST_F(AgentSettingsCalls, ASavePutsTheSelectionAsJson) {
    server_.route("PUT", "/conversations/*/agent-settings", Reply::json(200, "not even json"));
    const auto saved = api::save_agent_selection(url(), token_, {"codex", ""});
    ASSERT_TRUE(saved) << saved.error();
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(sent[0].target, "/conversations/t%201/agent-settings");
    EXPECT_EQ(sent[0].authorization, "Bearer " + token_);
    EXPECT_EQ(sent[0].content_type, "application/json; charset=utf-8");
    EXPECT_EQ(sent[0].body, "{\n  \"agent\": \"codex\",\n  \"model\": \"\"\n}");
}

// The reason is taken only from a JSON object whose `error` is a string. A page, an empty body, an
// array or `{"error":5}` gives the general text instead. The 302 shows that a status below 400 can
// be a refusal as well, with its reason read in the same way.
TEST_F(AgentSettingsCalls, ARefusedSaveGivesTheServersReasonOrTheGeneralText) {
    struct Case {
        Reply reply;
        std::string text;
    };
    const Case cases[] = {
        {Reply::text(409, "<html><body>Conflict</body></html>"), "Could not save agent selection"},
        {Reply::json(500, R"({"error":"database is locked"})"), "database is locked"},
        {Reply::json(400, R"({"error":"Unknown agent","code":"x"})"), "Unknown agent"},
        {Reply::json(500, ""), "Could not save agent selection"},
        {Reply::json(422, R"({"error":5})"), "Could not save agent selection"},
        {Reply::json(422, R"(["error"])"), "Could not save agent selection"},
        {Reply::json(302, R"({"error":"moved"})"), "moved"},
    };
    for (const Case& c : cases) {
        server_.route("PUT", "/conversations/*/agent-settings", c.reply);
        const auto saved = api::save_agent_selection(url(), token_, {"codex", "gpt-5"});
        ASSERT_FALSE(saved) << c.text;
        EXPECT_EQ(saved.error(), c.text);
    }
}

// With no answer there is no body to take a reason from, so the client's own failure text has to
// come through rather than the general one, which would hide that the server was never reached.
TEST_F(AgentSettingsCalls, ASaveThatReachesNobodyGivesTheClientsText) {
    const auto saved = api::save_agent_selection(
        api::agent_settings_url("http://127.0.0.1:" + std::to_string(varnel_test::free_port()), std::nullopt),
        std::nullopt, {"codex", ""});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_NE(saved.error(), "Could not save agent selection");
}

} // namespace
