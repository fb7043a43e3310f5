/*
 * Turns the base64 release key set at build time into an Ed25519 public key, or into a sentence
 * saying why it is refused. trusted_key only hands the build's two settings to trusted_key_of,
 * which holds all the rules.
 */
#include "upkeep/install/trusted_key.hpp"

#include "common/encoding.hpp"

#include <algorithm>

namespace varnel_desktop::upkeep::install {

namespace crypto = varnel::crypto;

crypto::Key32 test_private_key() {
    const auto seed = crypto::sha256(crypto::bytes_of("varnel repository test signing key, never a release"));
    return crypto::Key32(std::span<const std::uint8_t, 32>(seed));
}

std::expected<crypto::Ed25519Public, std::string> trusted_key_of(std::string_view setting,
                                                                 bool release_build) {
    if (setting.empty()) {
        return std::unexpected("no release key is built into this copy of Varnel");
    }
    const auto bytes = varnel::encoding::from_base64(setting);
    // The size must be settled before the copy below, which writes every decoded byte into a
    // fixed-size array.
    if (!bytes || bytes->size() != crypto::ed25519_key_size) {
        return std::unexpected("the release key built into this copy of Varnel isn't an Ed25519 key");
    }
    crypto::Ed25519Public key{};
    std::ranges::copy(*bytes, key.begin());
    // Compares public halves, deriving the test one afresh; other builds accept the test key.
    if (release_build && key == crypto::ed25519_public_key(test_private_key())) {
        return std::unexpected(
            "this release build has the repository's test key built in, which it never trusts");
    }
    return key;
}

std::expected<crypto::Ed25519Public, std::string> trusted_key() {
    return trusted_key_of(VARNEL_UPDATE_PUBLIC_KEY, VARNEL_RELEASE_BUILD != 0);
}

} // namespace varnel_desktop::upkeep::install
