/*
 * Binds the crash report pass to the real clock, preferences, store, keychain and log. Each source
 * is a lambda, so its work is done when a pass asks for it and not when the Sources are built.
 */
#include "agent/crash_report_sources.hpp"

#include "account/addresses.hpp"
#include "agent/config/keychain_config.hpp"
#include "diagnostics/report/known.hpp"
#include "diagnostics/reports_folder.hpp"
#include "platform/logs/agent_log.hpp"

namespace varnel_desktop::agent {

// The callback lets target_of turn a relay's URL into its account server's address.
std::expected<diagnostics::report::Target, std::string> crash_report_target(const prefs::Prefs& prefs) {
    return diagnostics::report::target_of(
        config::config_reading_keychain(prefs),
        [](std::string_view relay_url) { return account::account_server_of(relay_url); });
}

crash_reports::Sources crash_report_sources() {
    // Designated initialisers must keep the order in which Sources declares its fields.
    return {
        .now = [] { return diagnostics::system_now(); },
        .load_prefs = [] { return prefs::Prefs::load(); },
        .store = [] { return diagnostics::Store::of_this_mac(); },
        .reports = [] { return diagnostics::reports_folder(); },
        .target_of = [](const prefs::Prefs& prefs) { return crash_report_target(prefs); },
        .known_of = [](const prefs::Prefs& prefs) { return diagnostics::report::known_of(prefs); },
        .app = [] { return diagnostics::report::AppInfo::this_computer(); },
        .log = [](std::string_view line) { platform::logs::agent_log::line(line); },
    };
}

} // namespace varnel_desktop::agent
