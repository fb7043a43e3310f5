#pragma once
// Which agent and model take captures, of one thread or of new threads, and what the agent picker is shown
// around that choice: the agents the server knows with their models, and whether the server chose by itself.

#include "api-records/layout.hpp"

#include <string>
#include <vector>

namespace varnel_api_records {

// The body of a save of the choice, and the choice inside the settings answer. The server's reader takes
// exactly its two keys, or an array of the two texts in their order.
struct AgentSelection {
    std::string agent{}; // an agent id; "none" when no agent is available
    std::string model{}; // empty: the agent's own default model

    // What is shown when nothing is chosen and no agent is available.
    static AgentSelection none() { return {"none", ""}; }

    bool operator==(const AgentSelection&) const = default;
};

struct AgentModel {
    std::string id{}; // empty: stands for the agent's default model
    std::string name{};

    bool operator==(const AgentModel&) const = default;
};

struct Agent {
    std::string id{};
    std::string name{};
    bool available = false;
    std::string detail{}; // why it cannot be used, or how it is used
    std::vector<AgentModel> models{};

    bool operator==(const Agent&) const = default;
};

struct AgentSettings {
    AgentSelection selection{};
    bool automatic = false; // nothing is stored for the scope: the selection is the server's own choice
    std::vector<Agent> agents{};
    std::string context{}; // what a change of agent or model does, in the server's words

    bool operator==(const AgentSettings&) const = default;
};

constexpr auto layout_of(const AgentSelection*) {
    using S = AgentSelection;
    return layout<S>("struct Selection", Forms::object_or_sequence, Unknown::refused_by_server,
                     field("agent", &S::agent), field("model", &S::model));
}

constexpr auto layout_of(const AgentModel*) {
    return layout<AgentModel>("struct Model", field("id", &AgentModel::id), field("name", &AgentModel::name));
}

constexpr auto layout_of(const Agent*) {
    return layout<Agent>("struct Agent", field("id", &Agent::id), field("name", &Agent::name),
                         field("available", &Agent::available), field("detail", &Agent::detail),
                         field("models", &Agent::models));
}

// An answer without `automatic` is not automatic.
constexpr auto layout_of(const AgentSettings*) {
    using S = AgentSettings;
    return layout<S>("struct Settings", field("selection", &S::selection),
                     field("automatic", &S::automatic, Write::value, Take::optional),
                     field("agents", &S::agents), field("context", &S::context));
}

} // namespace varnel_api_records
