#pragma once
// The command draft a thread keeps between two handoff commands, with the start-work state and the frozen
// authorizing capture it may hold, under the names the server's code uses. They are described, with their
// JSON keys, in libs/api-records.

#include "api-records/handoff.hpp"

namespace varnel_server::handoff::commands {

using varnel_api_records::handoff::Intent;

} // namespace varnel_server::handoff::commands

namespace varnel_server::handoff::commands::start {

using varnel_api_records::handoff::Authorization;
using varnel_api_records::handoff::StartState;

} // namespace varnel_server::handoff::commands::start
