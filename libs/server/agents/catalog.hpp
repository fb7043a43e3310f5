#pragma once
// What the agent picker is shown: one row per agent with its availability and models, and the answer of the
// agent-settings routes around them (described, written and read in libs/api-records).

#include "server/agents/selection.hpp"
#include "server/model.hpp"

#include <string_view>
#include <vector>

namespace varnel_server::agents {

using Agent = varnel_api_records::Agent;
using Catalog = std::vector<Agent>;
using Settings = varnel_api_records::AgentSettings;

// What changing a thread's agent does, as the picker tells the user.
inline constexpr std::string_view context_note =
    "Changing agent or model starts a new native session with a compact digest of the opening and recent "
    "exchanges (long messages and older details may be omitted). Active and queued messages keep their "
    "original selection.";

} // namespace varnel_server::agents
