#pragma once
// The proof key of a browser sign-in (RFC 7636, method S256): a secret verifier kept on this computer and
// its challenge, which goes out through the browser.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace varnel_desktop::account {

// Base64url without padding (RFC 4648, section 5).
std::string base64url(std::span<const unsigned char> bytes);

// 32 bytes of the system's entropy as base64url: 43 characters. Fails with "no randomness: {reason}".
[[nodiscard]] std::expected<std::string, std::string> random_text();

// The SHA-256 of the verifier's characters, as base64url.
std::string challenge_of(std::string_view verifier);

// Whether every byte is one of A-Z, a-z, 0-9, "-" and "_".
bool is_base64url(std::string_view text);

} // namespace varnel_desktop::account
