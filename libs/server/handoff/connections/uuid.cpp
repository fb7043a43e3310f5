/*
 * Formats 16 random bytes as UUID text, or passes on the random source's error.
 */
#include "server/handoff/connections/uuid.hpp"

#include "common/crypto.hpp"

#include <fmt/format.h>

namespace varnel_server::handoff::connections {

std::expected<std::string, std::string> new_uuid() {
    auto bytes = varnel::crypto::random_bytes(16);
    if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
    }
    auto& b = *bytes;
    // The version and variant bits overwrite random ones: 0xab in byte 6 becomes 0x4b, and 0xff in
    // byte 8 becomes 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += fmt::format("{:02x}", b[i]);
    }
    return text;
}

} // namespace varnel_server::handoff::connections
