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

json::Read<std::optional<std::string>> read_optional_text(const json::Value& value) {
    if (value.is(json::Kind::null)) {
        return std::nullopt;
    }
    return read_text(value);
}

json::Read<double> read_number(const json::Value& value) {
    if (!value.is(json::Kind::number)) {
        return std::unexpected(wrong_type(value, "a number"));
    }
    return std::visit([](auto number) { return static_cast<double>(number); }, value.number);
}

json::Read<std::vector<std::string>> read_texts(const json::Value& value) {
    return json::read_array(value, read_text, json::FoundAs::kind);
}

json::Field text(std::string_view key, std::string& to, json::Presence presence) {
    return record(key, to, read_text, presence);
}

json::Field flag(std::string_view key, bool& to, json::Presence presence) {
    return record(key, to, read_flag, presence);
}

json::Field number(std::string_view key, double& to, json::Presence presence) {
    return record(key, to, read_number, presence);
}

json::Field texts(std::string_view key, std::vector<std::string>& to) {
    return record(key, to, read_texts);
}

json::Field optional_text(std::string_view key, std::optional<std::string>& to) {
    return record(key, to, read_optional_text, json::Presence::optional);
}

json::Field optional_flag(std::string_view key, std::optional<bool>& to) {
    return {key, json::Presence::optional, [&to](const json::Value& v) -> json::Done {
                if (v.is(json::Kind::null)) {
                    to.reset();
                    return {};
                }
                return json::assign(to, read_flag(v));
            }};
}

} // namespace varnel_desktop::records
