#pragma once
// Byte encodings.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::encoding {

// Lower-case hexadecimal, two digits a byte.
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);

// Hexadecimal digits of either case; nothing for an odd length or a foreign character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// Standard Base64 (RFC 4648 alphabet, `=` padding).
std::string base64(std::string_view bytes);

// Strict standard Base64: whole groups of four, padding only at the end, nothing outside the alphabet.
std::optional<std::string> from_base64(std::string_view text);

} // namespace varnel::encoding
