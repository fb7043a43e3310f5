/*
 * Checks how an agent selection is read from JSON and how the settings answer is written. The same
 * record goes through two readers: one for a request body, which must be an object, and one for a
 * value inside another record, which may also be an array of two texts. Both helpers turn the
 * outcome into one line of text, so the tables pin the wording of errors along with the values
 * read.
 */
#include "api-records/reading.hpp"
#include "common/json_reader.hpp"
#include "server/agents/catalog.hpp"
#include "server/agents/selection.hpp"
#include "server/http/api/api_decode.hpp"
#include "server/wire.hpp"

#include <gtest/gtest.h>

namespace agents = varnel_server::agents;
namespace api = varnel_server::http::api;

namespace {

// The failure text of decoding a request body, or "ok" with what was read.
std::string decoded(std::string_view body) {
    // The slash is written even for an empty model, which shows as "ok claude/".
    const auto selection = api::from_json<agents::Selection>(body);
    return selection ? "ok " + selection->agent + "/" + selection->model : selection.error().to_string();
}

// The same for a value found inside another record, where an array of the two texts counts too.
std::string read_nested(std::string_view text) {
    const auto value = varnel::json::parse(text);
    EXPECT_TRUE(value) << text;
    const auto selection =
        varnel_api_records::read_record<varnel_api_records::Served, agents::Selection>(*value);
    return selection ? "ok " + selection->agent + "/" + selection->model : selection.error().to_string();
}

TEST(SelectionBody, ReadsTheTwoKeysAndRefusesEverythingElse) {
    struct Case {
        std::string body;
        std::string outcome;
    };
    // Null counts as a missing field, while another wrong type is reported under the field's name.
    // An empty body reads like an object without fields and reports the first one, `agent`. Keys
    // may come in either order.
    const Case cases[] = {
        {R"({"agent":"codex","model":"gpt-5"})", "ok codex/gpt-5"},
        {R"({"model":"","agent":"claude"})", "ok claude/"},
        {R"({"agent":"codex"})", "missing field `model`"},
        {R"({"model":"m"})", "missing field `agent`"},
        {R"({"agent":null,"model":"m"})", "missing field `agent`"},
        {R"({"agent":"codex","model":"","extra":true})",
         "extra: unknown field `extra`, expected `agent` or `model`"},
        {R"({"agent":5,"model":""})", "agent: invalid type: integer `5`, expected a string"},
        {R"({"agent":"codex","model":["m"]})", "model: invalid type: sequence, expected a string"},
        {"", "missing field `agent`"},
        {R"(["codex",""])", "the body must be a JSON object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decoded(c.body), c.outcome) << c.body;
    }
}

TEST(SelectionBody, InsideARecordAPairOfTextsIsTheSameRecord) {
    struct Case {
        std::string value;
        std::string outcome;
    };
    // Elements are read before the length is judged: [7] complains about its first element, not
    // about the missing second. Too few and too many elements have different messages, and a
    // repeated key is refused rather than the last one winning.
    const Case cases[] = {
        {R"(["codex",""])", "ok codex/"},
        {R"([])", "invalid length 0, expected struct Selection with 2 elements"},
        {R"(["codex"])", "invalid length 1, expected struct Selection with 2 elements"},
        {R"(["codex","m","x"])", "invalid length 3, expected fewer elements in array"},
        {R"(["codex",7])", "[1]: invalid type: integer `7`, expected a string"},
        {R"([7])", "[0]: invalid type: integer `7`, expected a string"},
        {R"("codex")", R"(invalid type: string "codex", expected struct Selection)"},
        {R"({"agent":"a","agent":"b","model":""})", "duplicate field `agent`"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_nested(c.value), c.outcome) << c.value;
    }
}

TEST(SettingsAnswer, KeysInTheirOrderCompact) {
    // No selection is written as the agent "none" with an empty model, not as null.
    agents::Settings settings{
        .selection = agents::Selection::none(),
        .automatic = true,
        .agents = {{"hermes", "Hermes", true, "ok", {{"", "Default"}, {"m1", "Model \xff"}}},
                   {"t3", "T3 Code", false, "no", {}}},
        .context = std::string(agents::context_note),
    };
    // The expected text is spelled out in full, so key order, the lack of spaces and the wording
    // of the note are all pinned. The byte \xff is not valid UTF-8 and comes out as U+FFFD, the
    // bytes EF BF BD. They stand in an ordinary literal because a raw one would not read the
    // escapes.
    EXPECT_EQ(
        varnel_server::wire::write(settings),
        R"({"selection":{"agent":"none","model":""},"automatic":true,"agents":[)"
        R"({"id":"hermes","name":"Hermes","available":true,"detail":"ok","models":[)"
        R"({"id":"","name":"Default"},{"id":"m1","name":"Model )"
        "\xEF\xBF\xBD"
        R"("}]},{"id":"t3","name":"T3 Code","available":false,"detail":"no","models":[]}],)"
        R"("context":"Changing agent or model starts a new native session with a compact digest of the )"
        R"(opening and recent exchanges (long messages and older details may be omitted). Active and )"
        R"(queued messages keep their original selection."})");
}

} // namespace
