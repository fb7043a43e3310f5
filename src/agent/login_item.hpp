#pragma once
// The first start-up step of an agent the service manager started as the login item (its unit sets
// `XPC_SERVICE_NAME` to the login item's label): its output goes to `agent.log`, and it steps aside for a
// separately installed agent job.

#include "platform/services.hpp"

namespace varnel_desktop::agent {

// Whether `XPC_SERVICE_NAME` names the login item, under its current label or the earlier one.
bool started_as_login_item();

// Appends standard output and standard error to `agent.log` in the log folder (made private); on failure the
// inherited outputs stay.
void redirect_output_to_log();

// Whether a separately installed agent job runs, which this agent must leave the work to (logged).
bool agent_job_runs(platform::services::Jobs& jobs);

} // namespace varnel_desktop::agent
