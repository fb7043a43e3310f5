#pragma once
// Finding the JSON-RPC answer to one message in a body: the body as one JSON value, else read as Server-Sent
// Events whose data lines are joined per event.

#include "common/json_reader.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace varnel_server::handoff::mcp {

// The message whose "id" is the non-negative integer `id` (an id written as a string, a negative number or
// a number with a fraction never matches).
[[nodiscard]] std::expected<varnel::json::Value, std::string> rpc_response(std::string_view body,
                                                                           std::uint64_t id);

// Whether the value is an object whose "id" is exactly that integer.
bool answers(const varnel::json::Value& message, std::uint64_t id);

} // namespace varnel_server::handoff::mcp
