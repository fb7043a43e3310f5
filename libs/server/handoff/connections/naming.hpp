#pragma once
// The rules for what a user types into a connection: its name and its endpoint. Each gives the value as it
// is kept, or the sentence to show.

#include <expected>
#include <string>
#include <string_view>

namespace varnel_server::handoff::connections {

inline constexpr std::size_t max_name_characters = 80;

// The name without Unicode white space at its ends: 1 to 80 characters, none of them a control character.
[[nodiscard]] std::expected<std::string, std::string> validate_name(std::string_view name);

// The endpoint as it is stored and compared: trimmed, a bare origin given the path "/mcp", held to the MCP
// endpoint rule, in its standard serialisation.
[[nodiscard]] std::expected<std::string, std::string> normalize_endpoint(std::string_view endpoint);

// Whether the endpoint's host is this computer (localhost, 127.x.x.x or ::1); false when it is no URL.
bool is_local_endpoint(std::string_view endpoint);

} // namespace varnel_server::handoff::connections
