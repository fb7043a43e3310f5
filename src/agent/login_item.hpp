#pragma once
// The first start-up step of an agent the service manager started as the login item (its unit sets
// `XPC_SERVICE_NAME` to the login item's label): its output goes to `agent.log`, it steps aside for a
// separately installed agent job, and one started under the earlier label hands over to the current one.

#include "platform/services.hpp"

namespace varnel_desktop::agent {

// Whether `XPC_SERVICE_NAME` names the login item, under its current label or the earlier one.
bool started_as_login_item();

// Appends standard output and standard error to `agent.log` in the log folder (made private), opened by the
// rule of platform/log_file.hpp; on failure the inherited outputs stay and are told why.
void redirect_output_to_log();

// Whether a separately installed agent job runs, which this agent must leave the work to (logged).
bool agent_job_runs(platform::services::Jobs& jobs);

// Whether this agent, started from its bundle under the earlier login item's label, has handed over to an
// agent of the current login item (registered first when `start_at_login` allows it) and must exit.
bool handed_over_to_login_item(bool start_at_login);

} // namespace varnel_desktop::agent
