#pragma once
// The agent and model chosen for a thread, or as the default for new threads.

#include "api-records/agent_settings.hpp"

namespace varnel_server::agents {

using Selection = varnel_api_records::AgentSelection;

} // namespace varnel_server::agents
