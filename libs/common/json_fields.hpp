#pragma once
// Reading typed records out of a value tree of json_reader.hpp. A failure names the refused value by its path
// from the top of the record, and its message says what was found and what was expected:
//     "text: invalid type: integer `5`, expected a string"
//     "location: missing field `at`"
//     "archived: unknown variant `ALL`, expected one of `active`, `archived`, `all`"
// A reader whose failures must not carry what it read (they are logged, and the text may be a user's message)
// asks for the kinds alone: "text: invalid type: string, expected a boolean", "unknown variant, expected …".
//
// Usage (with `namespace json = varnel::json;`):
//     struct Note { std::string text; std::optional<std::uint64_t> size; };
//
//     std::expected<Note, json::FieldError> read_note(const json::Value& value) {
//         Note n;
//         const json::Field fields[] = {
//             {"text", json::Presence::required, json::into(n.text, json::read_string)},
//             {"size", json::Presence::optional,
//              [&](const json::Value& v) { return json::assign(n.size, json::read_whole_number(v, 99)); }},
//         };
//         if (auto read = json::read_object(value, fields, {.unknown = json::UnknownKeys::refuse}); !read) {
//             return std::unexpected(std::move(read.error()));
//         }
//         return n;
//     }
//
// A field's reader gets the member's value as it stands, `null` included: a reader for which null means
// absent checks for it itself. Failures from inside a field get the field's key put in front of their path.

#include "common/json_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace varnel::json {

// An object key or an array index.
using PathStep = std::variant<std::string, std::size_t>;

struct FieldError {
    std::vector<PathStep> path; // the outermost step first
    std::string message;
    Position position; // where the refused value starts (for a missing field: its object)

    // Puts a step in front of the path, as the failure leaves the value that contains it.
    FieldError&& under(PathStep step) &&;
    // Key steps joined by ".", index steps as "[i]": "location.place", "captureIds[3]".
    std::string path_text() const;
    // "path: message", or the message alone when the path is empty.
    std::string to_string() const;
    // to_string() followed by " at line L column C".
    std::string located() const;
};

template <class T> using Read = std::expected<T, FieldError>;
using Done = std::expected<void, FieldError>;

FieldError failure_at(const Value& value, std::string message);

// How a failure names what it found: with the value, or by its kind alone.
enum class FoundAs { value, kind };

// What was found, as the messages write it: "null", "boolean `true`", "integer `5`", "floating point `10.0`",
// "string \"hi\"", "sequence", "map"; by kind: "null", "boolean", "integer", "floating point", "string", ….
std::string found(const Value& value, FoundAs as = FoundAs::value);
// The shortest decimal that reads back as the same double, always with a fraction or an exponent.
std::string found_float(double value);

// Accepted words: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_words(std::span<const std::string_view> words);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected_keys);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected_words);

[[nodiscard]] Read<std::string> read_string(const Value& value);
[[nodiscard]] Read<bool> read_bool(const Value& value);

// The expected part of read_whole_number's failures: "a whole number from 0 to {max}".
std::string whole_number_expected(std::uint64_t max);
// A JSON integer from 0 to `max`. A negative or larger integer fails as an invalid value; a number written
// with a fraction or an exponent, or beyond 64 bits, fails as an invalid type ("floating point `10.0`").
[[nodiscard]] Read<std::uint64_t> read_whole_number(const Value& value, std::uint64_t max);

// The index in `words` of the word a string holds; another string fails as an unknown variant, another kind
// of value as an invalid type expecting the words.
[[nodiscard]] Read<std::size_t> read_word(const Value& value, std::span<const std::string_view> words);
// The same for a text that is not JSON (a query value): the index, or the unknown-variant message.
[[nodiscard]] std::expected<std::size_t, std::string> match_word(std::string_view word,
                                                                 std::span<const std::string_view> words);

// An array read element by element; a failing element gets its index in the path. Anything but an array fails
// as an invalid type expecting "a sequence".
template <class ReadElement>
[[nodiscard]] auto read_array(const Value& value, ReadElement&& read_element, FoundAs as = FoundAs::value)
    -> Read<std::vector<typename std::invoke_result_t<ReadElement&, const Value&>::value_type>> {
    using Element = typename std::invoke_result_t<ReadElement&, const Value&>::value_type;
    if (!value.is(Kind::array)) {
        return std::unexpected(failure_at(value, invalid_type(found(value, as), "a sequence")));
    }
    std::vector<Element> out;
    out.reserve(value.elements.size());
    for (std::size_t i = 0; i < value.elements.size(); ++i) {
        auto element = read_element(value.elements[i]);
        if (!element) {
            return std::unexpected(std::move(element.error()).under(i));
        }
        out.push_back(std::move(*element));
    }
    return out;
}

enum class Presence { required, optional };
enum class UnknownKeys { skip, refuse };
enum class RepeatedKeys {
    refuse,   // "duplicate field `{}`" when a listed key comes again (unlisted keys are never checked)
    last_wins // only the last member with a listed key is read
};

struct Field {
    std::string_view key;
    Presence presence;
    std::function<Done(const Value&)> read;
};

struct ObjectRules {
    UnknownKeys unknown = UnknownKeys::skip;
    RepeatedKeys repeated = RepeatedKeys::refuse;
    // The expected part of the failure when the value is not an object, e.g. "struct Location".
    std::string_view expected = "a map";
    FoundAs found = FoundAs::value;
};

// Reads the members in their written order through the fields with their keys; the first failure ends the
// reading. After the last member, the first required field (in the order of `fields`) that did not appear
// fails with "missing field `{}`" at the object's own path.
[[nodiscard]] Done read_object(const Value& value, std::span<const Field> fields, ObjectRules rules = {});

// An enumeration in the external tagging style. A variant without data is the bare string of its name, or an
// object of one member, its name, whose value is null. A variant with data is an object of exactly one
// member: its name and its payload, which the caller reads (and puts the name in front of the path of a
// failure).
//     "Quit", {"Quit": null}, {"Remove": "id-1"}, {"Paired": {"device_name": "Watch", "home_only": true}}
// A bare string naming a variant with data, an object of another size, a payload on a variant without data
// and an unknown name all fail; so does another kind of value, as an invalid type expecting `expected`.
struct Variant {
    std::string_view name;
    bool has_data;
};

struct Tagged {
    std::size_t index;    // in the variants given
    const Value* payload; // for a variant with data; nullptr for one without
};

struct TaggedRules {
    std::string_view expected = "an enum"; // e.g. "enum Command"
    FoundAs found = FoundAs::value;
};

[[nodiscard]] Read<Tagged> read_tagged(const Value& value, std::span<const Variant> variants,
                                       TaggedRules rules = {});

// Stores what a reader gave, for a field's `read`.
template <class T, class U> [[nodiscard]] Done assign(T& to, Read<U> read) {
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    to = std::move(*read);
    return {};
}

// A field's `read` that stores what `reader` gives into `to` (which must outlive the reading).
template <class T, class Reader> std::function<Done(const Value&)> into(T& to, Reader reader) {
    return [&to, reader](const Value& value) { return assign(to, reader(value)); };
}

} // namespace varnel::json
