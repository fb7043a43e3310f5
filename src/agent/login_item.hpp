#pragma once
// The first start-up step of an agent the session started as the login item (the autostart entry starts
// `varnel-desktop --agent --login-item`; an earlier build's entry set `XPC_SERVICE_NAME` to its label
// instead): its output goes to `agent.log`, it steps aside for a separately installed agent job, and one
// started by an earlier build's entry hands over to the current one.

#include "platform/session/services.hpp"

#include <span>
#include <string_view>

namespace varnel_desktop::agent {

// Whether this agent was started as the login item: `--login-item` among its arguments (the program name
// included), or `XPC_SERVICE_NAME` naming an earlier build's login item.
bool started_as_login_item(std::span<const std::string_view> arguments);

// Appends standard output and standard error to `agent.log` in the log folder (made private), opened by the
// rule of platform/log_file.hpp; on failure the inherited outputs stay and are told why.
void redirect_output_to_log();

// Whether a separately installed agent job runs, which this agent must leave the work to (logged).
bool agent_job_runs(platform::session::services::Jobs& jobs);

// Whether this agent, started from its app folder by an earlier build's login item, has handed over to an
// agent of the current login item (registered first when `start_at_login` allows it) and must exit.
bool handed_over_to_login_item(bool start_at_login, std::span<const std::string_view> arguments);

} // namespace varnel_desktop::agent
