/*
 * Turns parsed JSON values into typed ones, or into errors that say what was found, what was
 * expected and where. Each reader checks the kind of a value first and its range or wording
 * second, and builds its message from the small text helpers. Objects are read by calling a
 * function for each listed field, and these functions may read further objects. An error starts at
 * the innermost value with an empty path and gains one step at each level on its way out. The
 * first error ends the reading.
 */
#include "common/json_fields.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel::json {
namespace {

// The largest size_t, which no index into a real list can reach.
constexpr std::size_t not_listed = static_cast<std::size_t>(-1);

// A linear search; should two fields have the same key, the first gets the member.
std::size_t field_index(std::span<const Field> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) {
            return i;
        }
    }
    return not_listed;
}

// The number must not hold a double: std::get would throw. found() deals with doubles before it
// calls this.
std::string found_integer(const Number& number) {
    if (const auto* u = std::get_if<std::uint64_t>(&number)) {
        return fmt::format("integer `{}`", *u);
    }
    return fmt::format("integer `{}`", std::get<std::int64_t>(number));
}

} // namespace

// Steps go in at the front because the error travels outwards: adding "c", then 2, then "b" spells
// `b[2].c`. It returns a reference to the object itself, so the result must be moved on before a
// temporary ends.
FieldError&& FieldError::under(PathStep step) && {
    path.insert(path.begin(), std::move(step));
    return std::move(*this);
}

// A dot goes before a key unless the key comes first, and an index brings its own brackets: "a",
// 2, "b" gives `a[2].b`, and 2, "b" gives `[2].b`.
std::string FieldError::path_text() const {
    std::string out;
    for (const auto& step : path) {
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (!out.empty()) {
                out += '.';
            }
            out += *key;
        } else {
            out += fmt::format("[{}]", std::get<std::size_t>(step));
        }
    }
    return out;
}

// An empty path means the error concerns the outermost value, and the message stands alone.
std::string FieldError::to_string() const {
    if (path.empty()) {
        return message;
    }
    return fmt::format("{}: {}", path_text(), message);
}

std::string FieldError::located() const {
    return fmt::format("{} at line {} column {}", to_string(), position.line, position.column);
}

// The path starts empty; callers further out add their steps with under().
FieldError failure_at(const Value& value, std::string message) {
    return {{}, std::move(message), value.position};
}

// fmt writes 1.0 as "1", which would read like an integer in a message, so it becomes "1.0". Text
// with a point or an exponent, such as "1e+30", stays as it is.
std::string found_float(double value) {
    std::string out = fmt::format("{}", value);
    if (out.find_first_of(".eEn") == std::string::npos) { // "n" of "inf" and "nan"
        out += ".0";
    }
    return out;
}

std::string found_kind(const Value& value) {
    switch (value.kind) {
    case Kind::null:
        return "null";
    case Kind::boolean:
        return "boolean";
    case Kind::number:
        return std::holds_alternative<double>(value.number) ? "floating point" : "integer";
    case Kind::string:
        return "string";
    case Kind::array:
        return "sequence";
    case Kind::object:
        return "map";
    }
    return "map";
}

// FoundAs::kind keeps the content of the input out of the message: the number 5 is then "integer"
// instead of "integer `5`". Arrays and objects are named by kind either way.
std::string found(const Value& value, FoundAs as) {
    if (as == FoundAs::kind) {
        return found_kind(value);
    }
    switch (value.kind) {
    case Kind::null:
        return "null";
    case Kind::boolean:
        return fmt::format("boolean `{}`", value.boolean);
    case Kind::number:
        if (const auto* d = std::get_if<double>(&value.number)) {
            return fmt::format("floating point `{}`", found_float(*d));
        }
        return found_integer(value.number);
    case Kind::string:
        return "string " + text::quoted(value.text);
    case Kind::array:
        return "sequence";
    case Kind::object:
        return "map";
    }
    return "map";
}

// Gives "`a`", "`a` or `b`" or "one of `a`, `b`, `c`" by the number of words. An empty list gives
// "nothing", as for an object that knows no fields.
std::string expected_words(std::span<const std::string_view> words) {
    if (words.empty()) {
        return "nothing";
    }
    if (words.size() == 1) {
        return fmt::format("`{}`", words[0]);
    }
    if (words.size() == 2) {
        return fmt::format("`{}` or `{}`", words[0], words[1]);
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += fmt::format("{}`{}`", i == 0 ? "" : ", ", words[i]);
    }
    return out;
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> expected_keys) {
    return fmt::format("unknown field `{}`, expected {}", key, expected_words(expected_keys));
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> expected_words_list) {
    return fmt::format("unknown variant `{}`, expected {}", word, expected_words(expected_words_list));
}

// Nothing is converted: the number 5 is refused, not read as "5".
Read<std::string> read_string(const Value& value) {
    if (!value.is(Kind::string)) {
        return std::unexpected(failure_at(value, invalid_type(found(value), "a string")));
    }
    return value.text;
}

Read<bool> read_bool(const Value& value) {
    if (!value.is(Kind::boolean)) {
        return std::unexpected(failure_at(value, invalid_type(found(value), "a boolean")));
    }
    return value.boolean;
}

std::string whole_number_expected(std::uint64_t max) {
    return fmt::format("a whole number from 0 to {}", max);
}

// Tells a wrong type from a wrong value: with a max of 100, "7" and 3.0 are invalid types, while
// -1 and 101 are invalid values. A double is refused even when it is whole.
Read<std::uint64_t> read_whole_number(const Value& value, std::uint64_t max) {
    const auto expected = whole_number_expected(max);
    if (!value.is(Kind::number) || std::holds_alternative<double>(value.number)) {
        return std::unexpected(failure_at(value, invalid_type(found(value), expected)));
    }
    // Must come before the cast below, which would turn -1 into 18446744073709551615, and a max of
    // UINT64_MAX would let that through.
    if (const auto* negative = std::get_if<std::int64_t>(&value.number); negative && *negative < 0) {
        return std::unexpected(failure_at(value, invalid_value(found(value), expected)));
    }
    const auto whole = std::holds_alternative<std::uint64_t>(value.number)
                           ? std::get<std::uint64_t>(value.number)
                           : static_cast<std::uint64_t>(std::get<std::int64_t>(value.number)); // "-0"
    if (whole > max) {
        return std::unexpected(failure_at(value, invalid_value(found(value), expected)));
    }
    return whole;
}

// Compares exactly, case included, and gives the index in the order of the list. The error is bare
// text, so this also serves words that don't come from a JSON value.
std::expected<std::size_t, std::string> match_word(std::string_view word,
                                                   std::span<const std::string_view> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) {
            return i;
        }
    }
    return std::unexpected(unknown_variant(word, words));
}

// A value that isn't a string is an invalid type; a string outside the list is an unknown variant.
// The caller must read the index against the same list.
Read<std::size_t> read_word(const Value& value, std::span<const std::string_view> words) {
    if (!value.is(Kind::string)) {
        return std::unexpected(failure_at(value, invalid_type(found(value), expected_words(words))));
    }
    auto matched = match_word(value.text, words);
    if (!matched) {
        return std::unexpected(failure_at(value, std::move(matched.error())));
    }
    return *matched;
}

// Feeds the members to their fields in the order of the input and stops at the first error. Fields
// read before it have already stored their values, so a caller must not use its targets after a
// failure. Missing fields are looked for last, so an unknown key or a bad value is reported ahead
// of them.
Done read_object(const Value& value, std::span<const Field> fields, ObjectRules rules) {
    if (!value.is(Kind::object)) {
        return std::unexpected(failure_at(value, invalid_type(found(value, rules.found), rules.expected)));
    }
    // Which field each member feeds, and the last member of each field, so that a repeated key costs no
    // second pass over the members.
    std::vector<std::size_t> field_of(value.members.size());
    std::vector<std::size_t> last_member(fields.size(), not_listed);
    for (std::size_t m = 0; m < value.members.size(); ++m) {
        field_of[m] = field_index(fields, value.members[m].key);
        if (field_of[m] != not_listed) {
            last_member[field_of[m]] = m;
        }
    }
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < value.members.size(); ++m) {
        const Member& member = value.members[m];
        const std::size_t f = field_of[m];
        if (f == not_listed) {
            // The error points at the key itself, and its path ends in that key.
            if (rules.unknown == UnknownKeys::refuse) {
                std::vector<std::string_view> keys;
                for (const auto& field : fields) {
                    keys.push_back(field.key);
                }
                return std::unexpected(
                    FieldError{{member.key}, unknown_field(member.key, keys), member.key_position});
            }
            continue;
        }
        // Earlier members of a repeated key are passed over unread, so a bad value in them causes
        // no error. What remains is one member per field, and the duplicate check below can't
        // trigger under this rule.
        if (rules.repeated == RepeatedKeys::last_wins && last_member[f] != m) {
            continue;
        }
        // Reached when repeats are refused; the first member has been read by then. The error has
        // the position of the whole object and no path step for the key.
        if (seen[f]) {
            return std::unexpected(failure_at(value, duplicate_field(member.key)));
        }
        seen[f] = true;
        // The reader's error lacks this member's key, which is put in front of the path here.
        if (auto read = fields[f].read(member.value); !read) {
            return std::unexpected(std::move(read.error()).under(member.key));
        }
    }
    // Presence means that the key occurred: a null member has gone to its reader and isn't
    // missing. With several missing, the first in the order of the field list is named.
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].presence == Presence::required && !seen[f]) {
            return std::unexpected(failure_at(value, missing_field(fields[f].key)));
        }
    }
    return {};
}

// Accepts a variant as a bare string "name" or as an object with one member, {"name": data}. The
// index in the result follows the order of `variants`.
Read<Tagged> read_tagged(const Value& value, std::span<const Variant> variants, TaggedRules rules) {
    std::vector<std::string_view> names;
    for (const auto& variant : variants) {
        names.push_back(variant.name);
    }
    // When only kinds may be shown, the name from the input is left out of the message.
    const auto unknown = [&](std::string_view name) {
        return rules.found == FoundAs::kind
                   ? fmt::format("unknown variant, expected {}", expected_words(names))
                   : unknown_variant(name, names);
    };
    // Gives names.size() when the name is absent, which the callers test before they index
    // `variants`.
    const auto index_of = [&](std::string_view name) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    if (value.is(Kind::string)) {
        const std::size_t index = index_of(value.text);
        if (index == names.size()) {
            return std::unexpected(failure_at(value, unknown(value.text)));
        }
        // The bare string has no place for data, so a variant that needs some is refused even
        // though its name is known.
        if (variants[index].has_data) {
            return std::unexpected(failure_at(value, invalid_type("unit variant", "a variant with data")));
        }
        return Tagged{index, nullptr};
    }
    if (!value.is(Kind::object)) {
        return std::unexpected(failure_at(value, invalid_type(found(value, rules.found), rules.expected)));
    }
    // Counts members, not distinct keys: an empty object is refused with length 0 and two members
    // with length 2.
    if (value.members.size() != 1) {
        return std::unexpected(
            failure_at(value, invalid_length(value.members.size(), "a map of one variant")));
    }
    const Member& member = value.members.front();
    const std::size_t index = index_of(member.key);
    if (index == names.size()) {
        // Has the position of the key but an empty path, unlike an unknown key in read_object().
        return std::unexpected(FieldError{{}, unknown(member.key), member.key_position});
    }
    if (variants[index].has_data) {
        // Points into `value`, so the tree must outlive the result. A null here is passed on for
        // the caller to judge.
        return Tagged{index, &member.value};
    }
    // A variant without data may still be written as an object, provided its value is null:
    // {"name": null} gives the same result as "name".
    if (!member.value.is(Kind::null)) {
        return std::unexpected(
            failure_at(member.value, invalid_type(found(member.value, rules.found), "unit"))
                .under(member.key));
    }
    return Tagged{index, nullptr};
}

} // namespace varnel::json
