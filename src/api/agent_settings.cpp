#include "api/agent_settings.hpp"

#include "common/json_fields.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::api {
namespace {

namespace json = varnel::json;

using json::Presence;

[[nodiscard]] json::Done read_selection(const json::Value& value, AgentSelection& into) {
    const json::Field fields[] = {
        {"agent", Presence::required, json::into(into.agent, json::read_string)},
        {"model", Presence::required, json::into(into.model, json::read_string)},
    };
    return json::read_object(value, fields);
}

[[nodiscard]] json::Read<AgentModel> read_model(const json::Value& value) {
    AgentModel model;
    const json::Field fields[] = {
        {"id", Presence::required, json::into(model.id, json::read_string)},
        {"name", Presence::required, json::into(model.name, json::read_string)},
    };
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return model;
}

[[nodiscard]] json::Read<AgentChoice> read_agent(const json::Value& value) {
    AgentChoice agent;
    const json::Field fields[] = {
        {"id", Presence::required, json::into(agent.id, json::read_string)},
        {"name", Presence::required, json::into(agent.name, json::read_string)},
        {"available", Presence::required, json::into(agent.available, json::read_bool)},
        {"detail", Presence::required, json::into(agent.detail, json::read_string)},
        {"models", Presence::required,
         [&](const json::Value& v) { return json::assign(agent.models, json::read_array(v, read_model)); }},
    };
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return agent;
}

} // namespace

std::expected<AgentSettings, std::string> read_agent_settings(std::string_view body) {
    const auto tree = json::parse(body);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    AgentSettings settings;
    const json::Field fields[] = {
        {"selection", Presence::required,
         [&](const json::Value& v) { return read_selection(v, settings.selection); }},
        {"automatic", Presence::optional, json::into(settings.automatic, json::read_bool)},
        {"agents", Presence::required,
         [&](const json::Value& v) {
             return json::assign(settings.agents, json::read_array(v, read_agent));
         }},
        {"context", Presence::required, json::into(settings.context, json::read_string)},
    };
    if (auto read = json::read_object(*tree, fields); !read) {
        return std::unexpected(read.error().located());
    }
    return settings;
}

std::string write_selection(const AgentSelection& selection) {
    nlohmann::ordered_json body;
    body["agent"] = selection.agent;
    body["model"] = selection.model;
    // A text that is not valid UTF-8 goes with U+FFFD in place of the broken bytes rather than not at all.
    return body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace varnel_desktop::api
