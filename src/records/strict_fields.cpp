/*
 * Turns JSON values into text, flags and lists of text, and binds keys to the variables that
 * receive them. The field makers hand a reader to `record`, whose callback runs it on the key's
 * value and assigns the result or passes on the failure. Each reader checks the kind before it
 * takes the value, and `wrong_type` builds the refusal from the kind found.
 */
#include "records/strict_fields.hpp"

namespace varnel_desktop::records {
namespace {

json::FieldError wrong_type(const json::Value& value, std::string_view expected) {
    return json::failure_at(value, json::invalid_type(json::found(value, json::FoundAs::kind), expected));
}

} // namespace

json::ObjectRules rules(std::string_view expected) {
    return {.unknown = json::UnknownKeys::skip,
            .repeated = json::RepeatedKeys::refuse,
            .expected = expected,
            .found = json::FoundAs::kind};
}

json::Read<std::string> read_text(const json::Value& value) {
    if (!value.is(json::Kind::string)) {
        return std::unexpected(wrong_type(value, "a string"));
    }
    return value.text;
}

json::Read<bool> read_flag(const json::Value& value) {
    if (!value.is(json::Kind::boolean)) {
        return std::unexpected(wrong_type(value, "a boolean"));
    }
    return value.boolean;
}

[[nodiscard]] json::Read<std::optional<std::string>> read_optional_text(const json::Value& value) {
    // Null is caught first, since read_text refuses it as not a string.
    if (value.is(json::Kind::null)) {
        return std::nullopt;
    }
    return read_text(value);
}

[[nodiscard]] json::Read<std::vector<std::string>> read_texts(const json::Value& value) {
    return json::read_array(value, read_text, json::FoundAs::kind);
}

json::Field text(std::string_view key, std::string& to, json::Presence presence) {
    return record(key, to, read_text, presence);
}

json::Field flag(std::string_view key, bool& to, json::Presence presence) {
    return record(key, to, read_flag, presence);
}

json::Field optional_text(std::string_view key, std::optional<std::string>& to) {
    return record(key, to, read_optional_text, json::Presence::optional);
}

} // namespace varnel_desktop::records
