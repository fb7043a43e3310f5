#pragma once
// Turning a request body or query string into a typed record, or into an `Invalid` whose text is the
// sentence of the 400 answer: "malformed JSON: … at line 1 column 8", "the body must be a JSON object",
// "text: invalid type: integer `5`, expected a string", "duplicate field `hours`". Decoding keeps no state
// and changes nothing.
//
// Bodies are lenient about shape: bytes that are not UTF-8 and lone surrogate escapes are repaired, a
// repeated key's later value wins, top-level nulls count as absent, and unknown keys are skipped (or, by
// records that say so, refused).
//
// A body record described with the API's records (libs/api-records) is read by its description. Any other
// body record T provides, next to T (found by argument-dependent lookup):
//     json::Read<T> read_body(std::type_identity<T>, const json::Value& object);
// built with json::read_object and `body_rules` (or `refusing_body_rules`). A query record Q provides:
//     json::Read<Q> read_query(std::type_identity<Q>, std::span<const varnel::form::Pair> pairs);
// built with read_query_fields.

#include "api-records/reading.hpp"
#include "common/form.hpp"
#include "common/json_fields.hpp"

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace varnel_server::http::api {

namespace json = varnel::json;

struct Invalid {
    struct Malformed {
        json::ParseError error;
    };
    struct NotObject {};
    struct Body {
        json::FieldError error;
    };
    struct Query {
        json::FieldError error;
    };
    std::variant<Malformed, NotObject, Body, Query> kind;

    std::string to_string() const;
};

inline constexpr json::ObjectRules body_rules{.unknown = json::UnknownKeys::skip,
                                              .repeated = json::RepeatedKeys::last_wins};
inline constexpr json::ObjectRules refusing_body_rules{.unknown = json::UnknownKeys::refuse,
                                                       .repeated = json::RepeatedKeys::last_wins};

// The body as the object its record is read from: zero bytes are an empty object; otherwise the text must be
// one JSON object (nested at most 128 deep), whose repeated keys keep their last value and whose members
// holding null are dropped (only at the top: a null further down is a value like any other).
[[nodiscard]] std::expected<json::Value, Invalid> body_object(std::string_view body);

template <class T> [[nodiscard]] std::expected<T, Invalid> from_json(std::string_view body) {
    auto object = body_object(body);
    if (!object) {
        return std::unexpected(std::move(object.error()));
    }
    auto record = [&] {
        if constexpr (varnel_api_records::Described<T>) {
            return varnel_api_records::read_record<varnel_api_records::Served, T>(*object);
        } else {
            return read_body(std::type_identity<T>{}, *object);
        }
    }();
    if (!record) {
        return std::unexpected(Invalid{Invalid::Body{std::move(record.error())}});
    }
    return std::move(*record);
}

struct QueryField {
    std::string_view key;
    json::Presence presence;
    // The field's value from its text, or the failure message.
    std::function<std::expected<void, std::string>(std::string_view)> read;
};

// Reads the pairs in order through the fields with their keys (matched exactly); unlisted keys are skipped, a
// listed key given twice fails with "duplicate field `{}`", and after the last pair a missing required key
// fails with "missing field `{}`".
[[nodiscard]] json::Done read_query_fields(std::span<const varnel::form::Pair> pairs,
                                           std::span<const QueryField> fields);

// `query` is the text after the URI's "?", empty when there is none.
template <class Q> [[nodiscard]] std::expected<Q, Invalid> from_query(std::string_view query) {
    const auto pairs = varnel::form::parse(query);
    auto record = read_query(std::type_identity<Q>{}, std::span<const varnel::form::Pair>(pairs));
    if (!record) {
        return std::unexpected(Invalid{Invalid::Query{std::move(record.error())}});
    }
    return std::move(*record);
}

} // namespace varnel_server::http::api
