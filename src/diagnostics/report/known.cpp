/*
 * Builds the list of words to redact from the preferences. The relay token and, when an account
 * has one, its e-mail address are joined with the computer's name; the shorter overload only looks
 * that name up first.
 */
#include "diagnostics/report/known.hpp"

#include "platform/network/computer.hpp"

namespace varnel_desktop::diagnostics::report {

varnel_redaction::Known known_of(const prefs::Prefs& prefs, const std::optional<std::string>& computer_name) {
    std::vector<std::string> secrets{prefs.relay_token};
    if (prefs.relay_account && prefs.relay_account->email) {
        secrets.push_back(*prefs.relay_account->email);
    }
    return varnel_redaction::Known::this_mac(secrets, computer_name);
}

varnel_redaction::Known known_of(const prefs::Prefs& prefs) {
    return known_of(prefs, platform::network::computer_name());
}

} // namespace varnel_desktop::diagnostics::report
