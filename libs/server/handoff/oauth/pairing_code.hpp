#pragma once
// The one-time code a user types from a T3 instance's Settings → Sharing & access: three groups of four in
// any letter case, spaces and hyphens as they like. Checked before anything is sent; never stored or logged.

#include <expected>
#include <string>
#include <string_view>

namespace varnel_server::handoff::oauth {

inline constexpr std::string_view pairing_alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// The code without tabs, line breaks, form feeds, spaces and hyphens, ASCII letters in upper case; refused
// when the typed text is over 128 bytes or the code is not 12 characters of the alphabet.
[[nodiscard]] std::expected<std::string, std::string> pairing_code(std::string_view typed);

} // namespace varnel_server::handoff::oauth
