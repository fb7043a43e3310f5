#pragma once
// What the agent picker is shown: one row per agent with its availability and models, and the answer of the
// agent-settings routes around them.

#include "server/agents/selection.hpp"
#include "server/model.hpp"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::agents {

struct Agent {
    std::string id;
    std::string name;
    bool available = false;
    std::string detail; // why it cannot be used, or how it is used
    std::vector<Model> models;
    bool operator==(const Agent&) const = default;
};

using Catalog = std::vector<Agent>;

struct Settings {
    Selection selection;
    bool automatic = false; // nothing is stored for the scope: the selection is the automatic one
    Catalog agents;
    std::string context;
    bool operator==(const Settings&) const = default;
};

// What changing a thread's agent does, as the picker tells the user.
inline constexpr std::string_view context_note =
    "Changing agent or model starts a new native session with a compact digest of the opening and recent "
    "exchanges (long messages and older details may be omitted). Active and queued messages keep their "
    "original selection.";

void to_json(nlohmann::ordered_json& out, const Agent& agent);
void to_json(nlohmann::ordered_json& out, const Settings& settings);

// The compact JSON text of the settings answer.
std::string write(const Settings& settings);

} // namespace varnel_server::agents
