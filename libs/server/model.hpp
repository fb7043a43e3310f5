#pragma once
// One model an agent offers.

#include "api-records/agent_settings.hpp"

namespace varnel_server {

using Model = varnel_api_records::AgentModel;

} // namespace varnel_server
