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

// The value of one hexadecimal digit of either case, or -1.
int hex_digit(char c);

// Hexadecimal digits of either case; nothing for an odd length or a foreign character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// Each "%XX" of two hexadecimal digits decoded into its byte; any other '%' stays as it is.
std::string percent_decode(std::string_view text);

// Base64 of the standard alphabet (RFC 4648, section 4), always padded with "=".
std::string base64(std::span<const std::uint8_t> bytes);

// Canonical base64 only: the padding present and correct, nothing outside the alphabet (no white space), and
// the unused low bits of the last character zero, so that each byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text);

// Base64 of the URL-safe alphabet ("-" and "_", RFC 4648, section 5), without padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// Canonical unpadded base64url only: no "=", nothing outside the alphabet, and the unused low bits of the
// last character zero.
std::optional<std::vector<std::uint8_t>> from_base64url(std::string_view text);

} // namespace varnel::encoding
