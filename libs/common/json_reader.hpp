#pragma once
// The strict JSON reader: one JSON text in, a value tree out, or a failure that names what is wrong and
// where.
//
// Usage:
//     const auto tree = varnel::json::parse(text);                  // depth limit 128 by default
//     if (!tree) return fail(tree.error().to_string());             // "… at line 1 column 8"
//     for (const auto& member : tree->members) { … }                // every member in written order
//
// Unlike nlohmann's DOM parser, nothing is lost or guessed:
// - every member of an object is kept in the order written, a repeated key included, so each reader decides
//   what a repeated key means (json_fields.hpp refuses it or lets the later one win);
// - every value knows where it starts (1-based line and byte column);
// - a number keeps its text exactly as written, next to its value as an integer or a double;
// - nesting deeper than `max_depth` arrays and objects is refused while parsing, never by recursion;
// - only a single JSON value with JSON white space (space, tab, line feed, carriage return) around it is
//   accepted: no byte order mark, no comments, nothing after the value. Strings must be valid UTF-8 and their
//   escapes must form whole characters (a lone surrogate escape fails).
//
// Typed reading of records from the tree, with field paths in the failure texts, is in json_fields.hpp.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnel::json {

enum class Kind { null, boolean, number, string, array, object };

// Where a value starts: 1-based line, and 1-based column counted in bytes within that line.
struct Position {
    std::size_t line = 1;
    std::size_t column = 1;

    friend bool operator==(const Position&, const Position&) = default;
};

// A JSON number as a typed reader sees it: a non-negative integer, a negative integer (each only when written
// without fraction or exponent and within 64 bits), or else a floating-point number.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

struct Member;

struct Value {
    Kind kind = Kind::null;
    Position position;
    bool boolean = false;
    Number number;
    // A string's text (unescaped, UTF-8), or a number exactly as written.
    std::string text;
    std::vector<Value> elements;
    std::vector<Member> members;

    bool is(Kind k) const { return kind == k; }
    // The first member with this key, or nullptr.
    const Value* find(std::string_view key) const;
    // How many members carry this key.
    std::size_t count(std::string_view key) const;
};

struct Member {
    std::string key;
    Position key_position;
    Value value;
};

struct ParseError {
    std::string message; // what is wrong, without the position
    Position position;

    // The message followed by " at line L column C".
    std::string to_string() const;
};

inline constexpr std::size_t default_max_depth = 128;

struct ParseOptions {
    // The deepest nesting accepted, the outermost array or object being level 1.
    std::size_t max_depth = default_max_depth;
    // Whether a syntax failure may show the bytes it stopped at (nlohmann's "last read: '…'"). Readers of
    // text whose failures are logged, such as a user's messages, turn it off: the log then never holds the
    // content that failed.
    bool quote_input = true;
};

[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

} // namespace varnel::json
