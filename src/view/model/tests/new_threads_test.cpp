/*
 * Checks two readers that produce the same NewThreads value, the agent's name and whether it can
 * be reached. read_new_threads takes the settings object and read_destination takes an array of
 * destinations. The settings cases also check the sentence that line() makes of the value.
 */
#include "view/model/state/new_threads.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::state {
namespace {

// The extra text lands after the context value and before the closing brace, so it must start with
// a comma, as in ,"later":{"a":[1]}.
std::string settings(std::string_view selected, std::string_view extra = "") {
    return std::string(R"({"selection":{"agent":")") + std::string(selected) +
           R"(","model":""},"automatic":true,"agents":[)" +
           R"({"id":"claude","name":"Claude","available":true,"detail":"","models":[{"id":"","name":"Default"}]},)" +
           R"({"id":"hermes","name":"Hermes","available":false,"detail":"not running","models":[]}],)" +
           R"("context":"")" + std::string(extra) + "}";
}

TEST(NewThreads, FromTheAgentSettingsForNewThreads) {
    struct Case {
        std::string body;
        NewThreads to;
        std::string_view line;
    };
    // codex is not among the listed agents, so its id stands in for the name and it counts as not
    // answering. The agent none gives a default NewThreads, and an unknown key is ignored.
    const Case cases[] = {
        {settings("claude"), {"Claude", true}, "Captures go to Claude."},
        {settings("hermes"), {"Hermes", false}, "Captures go to Hermes, which isn't answering right now."},
        {settings("codex"), {"codex", false}, "Captures go to codex, which isn't answering right now."},
        {settings("none"), {}, "No agent connected yet. Captures are saved until one is."},
        {settings("claude", R"(,"later":{"a":[1]})"), {"Claude", true}, "Captures go to Claude."},
    };
    for (const auto& c : cases) {
        const auto read = read_new_threads(c.body);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.to);
        EXPECT_EQ(read->line(), c.line);
    }
}

TEST(NewThreads, AnUnreadableAnswerFailsWhole) {
    // The last three leave out the agent's detail, repeat the context key and give null for the
    // agent id.
    const std::string bad[] = {
        "not json",
        R"({"selection":{"agent":"claude","model":""},"agents":[]})",   // no context
        R"({"selection":{"agent":"claude"},"agents":[],"context":""})", // no model
        R"({"selection":{"agent":"claude","model":""},"agents":[{"id":"claude","name":"C","available":true,"models":[]}],"context":""})",
        R"({"selection":{"agent":"claude","model":""},"agents":[],"context":"","context":""})",
        R"({"selection":{"agent":null,"model":""},"agents":[],"context":""})",
    };
    for (const auto& body : bad) {
        EXPECT_FALSE(read_new_threads(body)) << body;
    }
}

TEST(NewThreads, FromTheDestinationOfAServerWithAFixedAgent) {
    struct Case {
        std::string_view body;
        std::optional<NewThreads> to;
    };
    // Only id, name and reachable are needed. An empty array reads as no agent, while a missing or
    // non-boolean reachable, a repeated key or a bare object fails. The first body needs the j
    // delimiter because (test)" would end a plain raw string.
    const Case cases[] = {
        {R"j([{"id":"echo","name":"Echo (test)","configured":true,"reachable":true,"url":null,"detail":""}])j",
         NewThreads{"Echo (test)", true}},
        {R"([{"id":"hermes","name":"Hermes","configured":true,"reachable":false,"url":"http://x","detail":""}])",
         NewThreads{"Hermes", false}},
        {R"([{"id":"none","name":"No agent","configured":false,"reachable":false,"url":null,"detail":""}])",
         NewThreads{}},
        {R"([])", NewThreads{}},
        {R"([{"id":"echo","name":"Echo","reachable":true}])", NewThreads{"Echo", true}},
        {R"([{"id":"echo","name":"Echo"}])", std::nullopt},
        {R"([{"id":"echo","name":"Echo","reachable":"yes"}])", std::nullopt},
        {R"([{"id":"echo","name":"Echo","reachable":true,"reachable":false}])", std::nullopt},
        {R"({"id":"echo"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_destination(c.body);
        // A failed read becomes nullopt, so one comparison covers both outcomes.
        EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.to) << c.body;
    }
}

} // namespace
} // namespace varnel_desktop::view::model::state
