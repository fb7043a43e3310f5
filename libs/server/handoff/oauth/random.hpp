#pragma once
// The random parts of one pairing (the callback path's, the PKCE verifier and the OAuth state): 32 bytes of
// the system's random source as unpadded base64url, always 43 characters.

#include <expected>
#include <string>

namespace varnel_server::handoff::oauth {

[[nodiscard]] std::expected<std::string, std::string> random();

} // namespace varnel_server::handoff::oauth
