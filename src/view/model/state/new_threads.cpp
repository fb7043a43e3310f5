#include "view/model/state/new_threads.hpp"

#include "api/agent_settings.hpp"
#include "common/json_fields.hpp"

#include <fmt/format.h>
#include <vector>

namespace varnel_desktop::view::model::state {

namespace {

namespace json = varnel::json;

using json::Presence;

} // namespace

std::string NewThreads::line() const {
    if (!agent) {
        return "No agent connected yet. Captures are saved until one is.";
    }
    if (answering) {
        return fmt::format("Captures go to {}.", *agent);
    }
    return fmt::format("Captures go to {}, which isn't answering right now.", *agent);
}

std::expected<NewThreads, std::string> read_new_threads(std::string_view body) {
    const auto settings = api::read_agent_settings(body);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    const std::string& chosen = settings->selection.agent;
    if (chosen == "none") {
        return NewThreads{};
    }
    for (const api::AgentChoice& agent : settings->agents) {
        if (agent.id == chosen) {
            return NewThreads{agent.name, agent.available};
        }
    }
    return NewThreads{chosen, false};
}

std::expected<NewThreads, std::string> read_destination(std::string_view body) {
    const auto tree = json::parse(body);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    struct Row {
        std::string id;
        std::string name;
        bool reachable = false;
    };
    const auto rows = json::read_array(*tree, [](const json::Value& value) -> json::Read<Row> {
        Row row;
        const json::Field fields[] = {
            {"id", Presence::required, json::into(row.id, json::read_string)},
            {"name", Presence::required, json::into(row.name, json::read_string)},
            {"reachable", Presence::required, json::into(row.reachable, json::read_bool)},
        };
        if (auto read = json::read_object(value, fields); !read) {
            return std::unexpected(std::move(read.error()));
        }
        return row;
    });
    if (!rows) {
        return std::unexpected(rows.error().located());
    }
    if (rows->empty() || rows->front().id == "none") {
        return NewThreads{};
    }
    return NewThreads{rows->front().name, rows->front().reachable};
}

} // namespace varnel_desktop::view::model::state
