#pragma once
// What the agent's `diagnostics` thread reads and writes (crash_reports/automatic.hpp): the system clock,
// `preferences.json`, the crash store and the crash reports in the log folder, the relay account's token from
// the keyring, this build and this computer, and the agent's log.

#include "agent/crash_reports/automatic.hpp"

#include <expected>
#include <string>

namespace varnel_desktop::agent {

crash_reports::Sources crash_report_sources();

// Where the Diagnostics page and the automatic sender may send a report for these preferences: the account
// server of the relay the computer is signed in to (for a relay on this computer's loopback, the one that
// `VARNEL_ACCOUNT_URL` names), or why there is none. Blocks on the keyring.
[[nodiscard]] std::expected<diagnostics::report::Target, std::string>
crash_report_target(const prefs::Prefs& prefs);

} // namespace varnel_desktop::agent
