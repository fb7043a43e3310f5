#pragma once
// The account server's two calls: the code exchange that ends a browser sign-in with a Mac token, and the
// sign-out that revokes a token. Both block for up to 20 s and follow no redirect.

#include "account/credentials.hpp"
#include "account/failure.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::account {

// The account server's Mac tokens begin with this.
inline constexpr std::string_view token_prefix = "vrnm_";

struct SignedIn {
    std::string mac_id;               // 1 to 128 bytes
    store::Credentials credentials;   // the token, the relay, and the server the sign-in began with
    std::optional<std::string> email; // 1 to 254 bytes
    bool active = false;              // whether the account has a plan the relay serves
};

// POST {server}/api/auth/mac/token with the code and the verifier. A token handed out with a relay that is
// not the server's own, or without a usable Mac id, is revoked before the failure is given.
[[nodiscard]] std::expected<SignedIn, Failure> exchange_code(std::string_view server, std::string_view code,
                                                             std::string_view verifier);

// POST {account server}/api/auth/mac/sign-out with the token. 204, and 401 (the token was no longer good),
// are success; another status fails as "HTTP {status}", no answer with the client's text.
[[nodiscard]] std::expected<void, std::string> sign_out(const store::Credentials& credentials);

} // namespace varnel_desktop::account
