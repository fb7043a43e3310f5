/*
 * Converts the choice of agent and model from and to JSON. Reading takes either an array of two
 * strings, agent first, or an object with the two keys, and returns a failure as a value; writing
 * gives the object form, which reading accepts again.
 */
#include "server/agents/selection.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::agents {
namespace {

namespace json = varnel::json;

constexpr std::string_view record_name = "struct Selection";
constexpr std::string_view pair_name = "struct Selection with 2 elements";

[[nodiscard]] json::Read<Selection> read_pair(const json::Value& value) {
    const auto& elements = value.elements;
    Selection selection;
    std::string* const parts[] = {&selection.agent, &selection.model};
    // Each element is checked for presence and then for its type before the next is looked at, so
    // the first problem decides the error: [5] fails at element 0, while ["a"] fails for its
    // length of 1.
    for (std::size_t i = 0; i < 2; ++i) {
        if (elements.size() <= i) {
            return std::unexpected(json::failure_at(value, json::invalid_length(i, pair_name)));
        }
        auto part = json::read_string(elements[i]);
        if (!part) {
            return std::unexpected(std::move(part.error()).under(i));
        }
        *parts[i] = std::move(*part);
    }
    // Checked last, so a surplus element is reported only when the first two are strings.
    if (elements.size() > 2) {
        return std::unexpected(
            json::failure_at(value, json::invalid_length(elements.size(), "fewer elements in array")));
    }
    return selection;
}

} // namespace

json::Read<Selection> read_body(std::type_identity<Selection>, const json::Value& value) {
    if (value.is(json::Kind::array)) {
        return read_pair(value);
    }
    Selection selection;
    const json::Field fields[] = {
        {"agent", json::Presence::required, json::into(selection.agent, json::read_string)},
        {"model", json::Presence::required, json::into(selection.model, json::read_string)},
    };
    const json::ObjectRules rules{.unknown = json::UnknownKeys::refuse,
                                  .repeated = json::RepeatedKeys::refuse,
                                  .expected = record_name};
    if (auto read = json::read_object(value, fields, rules); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return selection;
}

void to_json(nlohmann::ordered_json& out, const Selection& selection) {
    // Replaces whatever `out` held before; the ordered type keeps the agent ahead of the model.
    out = nlohmann::ordered_json::object();
    out["agent"] = selection.agent;
    out["model"] = selection.model;
}

} // namespace varnel_server::agents
