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

} // namespace varnel::encoding
