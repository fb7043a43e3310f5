/*
 * Draws 32 random bytes and returns them as text, or an error.
 */
#include "server/handoff/oauth/random.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"

namespace varnel_server::handoff::oauth {

std::expected<std::string, std::string> random() {
    auto bytes = varnel::crypto::random_bytes(32);
    if (!bytes) {
        return std::unexpected("Could not create a secure T3 authorization request.");
    }
    std::string value = varnel::encoding::base64url(*bytes);
    // The raw bytes are the same secret as the text, so they are cleared.
    varnel::crypto::wipe(*bytes);
    return value;
}

} // namespace varnel_server::handoff::oauth
