#include "view/model/state/new_threads.hpp"

#include "common/json_fields.hpp"

#include <fmt/format.h>
#include <vector>

namespace varnel_desktop::view::model::state {

namespace {

namespace json = varnel::json;

using json::Presence;

struct Agent {
    std::string id;
    std::string name;
    bool available = false;
};

// A model is read only to hold the answer to its shape.
[[nodiscard]] json::Done check_model(const json::Value& value) {
    std::string id;
    std::string name;
    const json::Field fields[] = {
        {"id", Presence::required, json::into(id, json::read_string)},
        {"name", Presence::required, json::into(name, json::read_string)},
    };
    return json::read_object(value, fields);
}

[[nodiscard]] json::Read<Agent> read_agent(const json::Value& value) {
    Agent agent;
    std::string detail;
    const json::Field fields[] = {
        {"id", Presence::required, json::into(agent.id, json::read_string)},
        {"name", Presence::required, json::into(agent.name, json::read_string)},
        {"available", Presence::required, json::into(agent.available, json::read_bool)},
        {"detail", Presence::required, json::into(detail, json::read_string)},
        {"models", Presence::required,
         [](const json::Value& models) -> json::Done {
             auto read = json::read_array(models, [](const json::Value& m) -> json::Read<bool> {
                 if (auto checked = check_model(m); !checked) {
                     return std::unexpected(std::move(checked.error()));
                 }
                 return true;
             });
             if (!read) {
                 return std::unexpected(std::move(read.error()));
             }
             return {};
         }},
    };
    if (auto read = json::read_object(value, fields); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return agent;
}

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
    const auto tree = json::parse(body);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    std::string chosen;
    std::string model;
    bool automatic = false;
    std::vector<Agent> agents;
    std::string context;
    const json::Field selection[] = {
        {"agent", Presence::required, json::into(chosen, json::read_string)},
        {"model", Presence::required, json::into(model, json::read_string)},
    };
    const json::Field fields[] = {
        {"selection", Presence::required,
         [&](const json::Value& v) { return json::read_object(v, selection); }},
        {"automatic", Presence::optional, json::into(automatic, json::read_bool)},
        {"agents", Presence::required,
         [&](const json::Value& v) { return json::assign(agents, json::read_array(v, read_agent)); }},
        {"context", Presence::required, json::into(context, json::read_string)},
    };
    if (auto read = json::read_object(*tree, fields); !read) {
        return std::unexpected(read.error().located());
    }
    if (chosen == "none") {
        return NewThreads{};
    }
    for (const Agent& agent : agents) {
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
