/*
 * Decides whether a report can be sent, and where. It needs a token first and an account server
 * second, and a failure at either step is returned as text ready to show. With both missing, the
 * user is therefore told to sign in.
 */
#include "diagnostics/report/target.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

namespace varnel_desktop::diagnostics::report {

std::string_view contact_address() {
    return VARNEL_CONTACT_ADDRESS;
}

std::expected<Target, std::string> target_of(const relay::Config& config,
                                             const AccountServerOf& account_server_of) {
    // A token of blanks counts as none, and the trimmed form is what the target carries.
    const std::string token(varnel::text::trim(config.token));
    if (token.empty()) {
        return std::unexpected(fmt::format(
            "Sending needs this computer signed in to a Varnel relay account (Settings \u2192 Secure Relay). "
            "You can save the report to a file instead and email it to {}.",
            contact_address()));
    }
    // The lookup must hold a callable, since calling an empty std::function throws.
    auto server = account_server_of(config.relay_url);
    if (!server) {
        return std::unexpected(fmt::format(
            "This computer uses its own relay, so there's no Varnel account to send to. Save the report to "
            "a file instead and email it to {} if you like.",
            contact_address()));
    }
    return Target{.server = std::move(*server), .token = token};
}

} // namespace varnel_desktop::diagnostics::report
