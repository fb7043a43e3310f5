/*
 * Parses raw bytes into a JSON value and reads two shapes of field out of such values. parse_json
 * drops the parser's error and yields nothing, while the two field readers return theirs, so they
 * can serve as callbacks in a table of fields.
 */
#include "relay-proto/json_in.hpp"

#include <string_view>

namespace varnel_relay_proto {

namespace json = varnel::json;

std::optional<json::Value> parse_json(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto value = json::parse(text, {.max_depth = json_max_depth});
    if (!value) {
        return std::nullopt;
    }
    return std::move(*value);
}

json::Done read_optional_string(std::optional<std::string>& to, const json::Value& value) {
    // Null also clears a value that the target held before the call, so nothing stale survives.
    if (value.is(json::Kind::null)) {
        to.reset();
        return {};
    }
    return json::assign(to, json::read_string(value));
}

json::Read<std::map<std::string, std::string>> read_string_map(const json::Value& value) {
    if (!value.is(json::Kind::object)) {
        return std::unexpected(json::failure_at(value, json::invalid_type(json::found(value), "a map")));
    }
    std::map<std::string, std::string> out;
    for (const auto& member : value.members) {
        auto text = json::read_string(member.value);
        if (!text) {
            return std::unexpected(std::move(text.error()).under(member.key));
        }
        // Two values for one name would leave it to chance which one is passed on.
        if (!out.emplace(member.key, std::move(*text)).second) {
            // emplace keeps the first entry when the name is already there and reports it through
            // second, so the repeat is caught without a separate lookup.
            return std::unexpected(json::failure_at(value, json::duplicate_field(member.key)));
        }
    }
    return out;
}

} // namespace varnel_relay_proto
