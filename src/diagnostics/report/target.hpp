#pragma once
// Where a report can be sent: the account server of the relay account this computer is signed in to, with
// the computer's token. There is none without a token, and none for a relay of the user's own, which has no
// account server; each has its sentence for the user.

#include "relay/config.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::diagnostics::report {

struct Target {
    std::string server; // "https://varnel.app", no trailing "/"
    std::string token;

    friend bool operator==(const Target&, const Target&) = default;
};

// The maker's address that the sentences name, a build setting.
std::string_view contact_address();

// The account server of a relay address, or none (account::account_server_of).
using AccountServerOf = std::function<std::optional<std::string>(std::string_view relay_url)>;

// From the relay configuration as the agent makes it (its token from the keyring for a signed-in account).
[[nodiscard]] std::expected<Target, std::string> target_of(const relay::Config& config,
                                                           const AccountServerOf& account_server_of);

} // namespace varnel_desktop::diagnostics::report
