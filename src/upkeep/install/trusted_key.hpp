#pragma once
// The public key that every release of Varnel is signed with, built in. Both the app folder's manifest and
// the downloaded archive are checked against it. The key is a build setting: an empty setting trusts
// nothing (every check fails), and a release build refuses the repository's own test key, whose private
// half anyone can read.
//
//     const auto key = install::trusted_key();
//     if (!key) return std::unexpected(key.error());

#include "common/crypto.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::install {

// The private half of the repository's test key: derived from a fixed text, so it is no secret at all.
varnel::crypto::Key32 test_private_key();

// `setting` (standard base64 of 32 bytes) as a key, or why it is not trusted: empty, not a key, or the test
// key in a release build.
[[nodiscard]] std::expected<varnel::crypto::Ed25519Public, std::string>
trusted_key_of(std::string_view setting, bool release_build);

// trusted_key_of the key this program was built with.
[[nodiscard]] std::expected<varnel::crypto::Ed25519Public, std::string> trusted_key();

} // namespace varnel_desktop::upkeep::install
