/*
 * Binds the sources of a usage pass to the real system. The lambdas capture nothing and ask anew
 * at each call, so changed preferences or a new sign-in count from the next pass on.
 */
#include "agent/usage_sources.hpp"

#include "account/addresses.hpp"
#include "agent/config/keychain_config.hpp"
#include "platform/build_info.hpp"
#include "platform/files/folders.hpp"
#include "platform/logs/agent_log.hpp"

namespace varnel_desktop::agent {

usage::Sources usage_sources() {
    return {
        .now = [] { return std::chrono::system_clock::now(); },
        .load_prefs = [] { return prefs::Prefs::load(); },
        .config_of = [](const prefs::Prefs& prefs) { return config::config_reading_keychain(prefs); },
        .account_server_of = [](std::string_view relay_url) { return account::server_for(relay_url); },
        .state_file = []() -> std::optional<std::filesystem::path> {
            // Without an app folder there is no path, which the pass takes as nothing sent yet.
            const auto folder = platform::files::app_folder();
            return folder ? std::optional(*folder / usage::state_file_name) : std::nullopt;
        },
        .client_text = [] { return platform::build_info::client(); },
        .log = [](std::string_view line) { platform::logs::agent_log::line(line); },
    };
}

} // namespace varnel_desktop::agent
