/*
 * Puts the fixed label ahead of the challenge, so the token signs no message that lacks it.
 */
#include "common/identity.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"

namespace varnel::identity {

std::string proof(std::string_view token, std::string_view challenge) {
    std::string message(proof_label);
    message.append(challenge);
    return encoding::hex(crypto::hmac_sha256(crypto::bytes_of(token), crypto::bytes_of(message)));
}

} // namespace varnel::identity
