#pragma once
// The field readers these records share, on the strict reader of libs/common: every failure names what it
// found by its kind alone, never by its content.
//
//     Note n;
//     const json::Field fields[] = {records::text("text", n.text), records::optional_text("title", n.title)};
//     if (auto read = json::read_object(value, fields, records::rules("struct Note")); !read) { … }

#include "common/json_fields.hpp"
#include "records/read_error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::records {

namespace json = varnel::json;

// Unknown keys skipped, a known key given twice refused, another kind of value refused as `expected`.
json::ObjectRules rules(std::string_view expected);

[[nodiscard]] json::Read<std::string> read_text(const json::Value& value);
[[nodiscard]] json::Read<bool> read_flag(const json::Value& value);
// null gives none.
[[nodiscard]] json::Read<std::optional<std::string>> read_optional_text(const json::Value& value);
[[nodiscard]] json::Read<std::vector<std::string>> read_texts(const json::Value& value);

// A field stored into `to`, which must outlive the reading. `Presence::optional` leaves `to` as it was when
// the key is absent: its default.
json::Field text(std::string_view key, std::string& to, json::Presence presence = json::Presence::required);
json::Field flag(std::string_view key, bool& to, json::Presence presence = json::Presence::required);
// Absent and null both give none.
json::Field optional_text(std::string_view key, std::optional<std::string>& to);

// A nested record read by `reader`, stored into `to`.
template <class T, class Reader>
json::Field record(std::string_view key, T& to, Reader reader,
                   json::Presence presence = json::Presence::required) {
    return {key, presence, [&to, reader](const json::Value& v) { return json::assign(to, reader(v)); }};
}

// A nested record that null or absence leave out.
template <class T, class Reader>
json::Field optional_record(std::string_view key, std::optional<T>& to, Reader reader) {
    return {key, json::Presence::optional, [&to, reader](const json::Value& v) -> json::Done {
                if (v.is(json::Kind::null)) {
                    to.reset();
                    return {};
                }
                return json::assign(to, reader(v));
            }};
}

// A list whose elements `reader` reads.
template <class T, class Reader> json::Field list(std::string_view key, std::vector<T>& to, Reader reader) {
    return {key, json::Presence::required, [&to, reader](const json::Value& v) {
                return json::assign(to, json::read_array(v, reader, json::FoundAs::kind));
            }};
}

// What `f` makes of a value read, or the failure.
template <class T, class F>
[[nodiscard]] auto mapped(json::Read<T> read, F f) -> json::Read<std::invoke_result_t<F, T>> {
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return f(std::move(*read));
}

// The record once json::read_object has read its fields into it.
template <class T> [[nodiscard]] json::Read<T> filled(json::Done read, T& record) {
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return std::move(record);
}

// One whole JSON text, with white space alone around its value, read by `reader`; its syntax failures do not
// quote the text either.
template <class Reader>
[[nodiscard]] auto read_whole(std::string_view text, Reader reader)
    -> Decoded<typename std::invoke_result_t<Reader&, const json::Value&>::value_type> {
    const auto tree = json::parse(text, {.quote_input = false});
    if (!tree) {
        return std::unexpected(ReadError{tree.error().to_string()});
    }
    auto read = reader(*tree);
    if (!read) {
        return std::unexpected(ReadError{read.error().located()});
    }
    return std::move(*read);
}

} // namespace varnel_desktop::records
