/*
 * Reduces the preferences to a fixed set of words for the report. Neither the token, the relay
 * address nor the account's details are copied: they are only tested to choose the word for the
 * relay.
 */
#include "diagnostics/report/state.hpp"

#include "common/text.hpp"

namespace varnel_desktop::diagnostics::report {
namespace {

std::string on_off(bool on) {
    return on ? "on" : "off";
}

// The order of the tests decides: an account wins even over a filled-in token, and a relay address
// counts only beside a token. A token of blanks with an address therefore gives "none".
std::string relay_word(const prefs::Prefs& prefs) {
    if (prefs.relay_account) {
        return "account";
    }
    if (varnel::text::trim(prefs.relay_token).empty()) {
        return "none";
    }
    return varnel::text::trim(prefs.relay_url).empty() ? "token" : "own_relay";
}

} // namespace

State state_of(const prefs::Prefs& prefs) {
    return State{
        {"autoUpdate", on_off(prefs.auto_update)},
        {"crashReports", prefs.crash_reports_auto ? "automatic" : "manual"},
        {"keepAwake", std::string(prefs::to_string(prefs.keep_awake))},
        {"relay", relay_word(prefs)},
        {"relayOn", on_off(prefs.relay_enabled)},
        {"shareLocation", on_off(prefs.share_location)},
        {"shareUsage", on_off(prefs.share_usage)},
        {"startAtLogin", on_off(prefs.start_at_login)},
    };
}

} // namespace varnel_desktop::diagnostics::report
