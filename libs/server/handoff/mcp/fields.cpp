/*
 * Looks up one member of a parsed JSON answer and tests its kind before using it, so an answer of
 * an unexpected shape gives an error or false.
 */
#include "server/handoff/mcp/fields.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_server::handoff::mcp {

namespace json = varnel::json;

std::expected<std::string, std::string> required(const json::Value& value, std::string_view key) {
    const json::Value* found = value.is(json::Kind::object) ? value.find(key) : nullptr;
    // A missing key, a value that is not a string and a blank string all give the same error.
    if (found == nullptr || !found->is(json::Kind::string) || varnel::text::trim(found->text).empty()) {
        return std::unexpected(fmt::format("T3's response is missing {}.", key));
    }
    return found->text;
}

bool contains(const json::Value& value, std::string_view key, std::string_view word) {
    const json::Value* found = value.is(json::Kind::object) ? value.find(key) : nullptr;
    return found != nullptr && found->is(json::Kind::array) &&
           std::ranges::any_of(found->elements, [&](const json::Value& element) {
               // Elements of other kinds are passed over: [1, "a"] contains "a".
               return element.is(json::Kind::string) && element.text == word;
           });
}

} // namespace varnel_server::handoff::mcp
