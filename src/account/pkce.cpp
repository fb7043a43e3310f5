/*
 * Draws the random texts of a sign-in and derives the challenge from the verifier, both as
 * base64url so that they can stand in a web address unescaped.
 */
#include "account/pkce.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <vector>

namespace varnel_desktop::account {

std::string base64url(std::span<const unsigned char> bytes) {
    std::string text = varnel::encoding::base64(bytes);
    // 32 bytes encode to 44 characters that end in one "=", which leaves 43.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    std::ranges::replace(text, '+', '-');
    std::ranges::replace(text, '/', '_');
    return text;
}

std::expected<std::string, std::string> random_text() {
    std::vector<unsigned char> bytes(32);
    if (::getentropy(bytes.data(), bytes.size()) != 0) {
        return std::unexpected(std::string("no randomness: ") + std::strerror(errno));
    }
    auto text = base64url(bytes);
    // The raw bytes go once they are encoded; the returned text is just as secret and is the
    // caller's to look after.
    varnel::crypto::wipe(bytes);
    return text;
}

std::string challenge_of(std::string_view verifier) {
    return base64url(varnel::crypto::sha256(varnel::crypto::bytes_of(verifier)));
}

// Empty text passes too, so the length is for the caller to check.
bool is_base64url(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

} // namespace varnel_desktop::account
