#pragma once
// The agent-settings records the agent picker reads from the local server and the one it writes: which agent
// and model take captures (of one thread, or of new threads), the agents the server knows with their models,
// and whether the server chose by itself. Read strictly by key: a required key missing, a wrong type or a key
// given twice makes the whole answer unreadable, with the reader's own text; unknown keys are skipped.
//
// Usage:
//     auto settings = api::read_agent_settings(body);
//     if (!settings) return show(settings.error());
//     const std::string put = api::write_selection({"claude", ""});

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::api {

struct AgentSelection {
    std::string agent; // an agent id; "none" when no agent is connected
    std::string model; // empty: the agent's own default model

    friend bool operator==(const AgentSelection&, const AgentSelection&) = default;
};

struct AgentModel {
    std::string id; // empty: stands for the agent's default
    std::string name;

    friend bool operator==(const AgentModel&, const AgentModel&) = default;
};

struct AgentChoice {
    std::string id;
    std::string name;
    bool available = false;
    std::string detail; // shown when it is not available
    std::vector<AgentModel> models;

    friend bool operator==(const AgentChoice&, const AgentChoice&) = default;
};

struct AgentSettings {
    AgentSelection selection;
    bool automatic = false; // nothing is stored for the scope: the server chose by itself
    std::vector<AgentChoice> agents;
    std::string context; // what a change of agent or model does, in the server's words

    friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
};

[[nodiscard]] std::expected<AgentSettings, std::string> read_agent_settings(std::string_view body);

// The body of a save: `agent` then `model`, both always written, indented by two spaces.
[[nodiscard]] std::string write_selection(const AgentSelection& selection);

} // namespace varnel_desktop::api
