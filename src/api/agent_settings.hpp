#pragma once
// The agent-settings records the agent picker reads from the local server and the one it writes: which agent
// and model take captures (of one thread, or of new threads), the agents the server knows with their models,
// and whether the server chose by itself. The records are the server's own (libs/api-records), read strictly
// by key: a required key missing, a wrong type or a key given twice makes the whole answer unreadable, with
// the reader's own text; unknown keys are skipped.
//
// Usage:
//     auto settings = api::read_agent_settings(body);
//     if (!settings) return show(settings.error());
//     const std::string put = api::write_selection({"claude", ""});

#include "api-records/agent_settings.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

using AgentSelection = varnel_api_records::AgentSelection;
using AgentModel = varnel_api_records::AgentModel;
using AgentChoice = varnel_api_records::Agent;
using AgentSettings = varnel_api_records::AgentSettings;

[[nodiscard]] std::expected<AgentSettings, std::string> read_agent_settings(std::string_view body);

// The body of a save: `agent` then `model`, both always written, indented by two spaces.
[[nodiscard]] std::string write_selection(const AgentSelection& selection);

} // namespace varnel_desktop::api
