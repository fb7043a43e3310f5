#pragma once
// Reading the protocol's JSON (frame headers, pairing messages, request headers) with the strict reader. A
// refusal carries no text: no reason ever reaches the peer, and callers answer with their own codes.

#include "common/json_fields.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace varnel_relay_proto {

// Nesting of 128 levels or more is refused, the outermost object being level 1.
inline constexpr std::size_t json_max_depth = 127;

// One JSON value with only JSON white space around it, or nothing.
std::optional<varnel::json::Value> parse_json(std::span<const std::uint8_t> bytes);

// A field that is a string, null and absence both meaning absent.
[[nodiscard]] varnel::json::Done read_optional_string(std::optional<std::string>& to,
                                                      const varnel::json::Value& value);

// An object of strings, a repeated name refused.
[[nodiscard]] varnel::json::Read<std::map<std::string, std::string>>
read_string_map(const varnel::json::Value& value);

} // namespace varnel_relay_proto
