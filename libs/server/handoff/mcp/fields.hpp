#pragma once
// The two tests every reader of a T3 answer applies to its fields.

#include "common/json_reader.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace varnel_server::handoff::mcp {

// The text under the key, untrimmed, when it is a string that is not blank; else "T3's response is missing
// {key}.".
[[nodiscard]] std::expected<std::string, std::string> required(const varnel::json::Value& value,
                                                               std::string_view key);

// Whether the value under the key is an array holding a string exactly equal to the word.
bool contains(const varnel::json::Value& value, std::string_view key, std::string_view word);

} // namespace varnel_server::handoff::mcp
