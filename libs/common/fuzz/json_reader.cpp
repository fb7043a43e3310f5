// Arbitrary bytes through the strict reader and the typed reading on top of it: nothing may crash, leak, hang
// or trip a sanitizer, and what the reader accepts must be JSON that nlohmann's own parser accepts too.

#include "common/json_reader.hpp"

#include "common/json_fields.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

namespace json = varnel::json;

namespace {

// Aborts instead of using assert, so a broken rule still stops the fuzzer in a build that defines
// NDEBUG.
void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Lines and columns count from 1. The line has an upper bound in the input's own line count; the
// column is checked from below only.
void check_position(json::Position at, std::size_t lines) {
    require(at.line >= 1 && at.line <= lines && at.column >= 1);
}

// Recursion here is bounded by the reader's depth limit.
void walk(const json::Value& value, std::size_t lines) {
    check_position(value.position, lines);
    require(varnel::text::is_valid_utf8(json::found(value)));
    // The word list and the limits are arbitrary, and the results are dropped: a refusal is as
    // good as a value here. UINT64_MAX leaves the range check of the whole number nothing to
    // refuse.
    const std::string_view words[] = {"a", "b", "c"};
    (void)json::read_string(value);
    (void)json::read_bool(value);
    (void)json::read_whole_number(value, UINT64_MAX);
    (void)json::read_word(value, words);
    if (value.is(json::Kind::string)) {
        require(varnel::text::is_valid_utf8(value.text));
    }
    for (const auto& element : value.elements) {
        walk(element, lines);
    }
    for (const auto& member : value.members) {
        check_position(member.key_position, lines);
        require(varnel::text::is_valid_utf8(member.key));
        walk(member.value, lines);
    }
}

// Drives the object reading with one required and one optional field, so missing, unknown and
// repeated keys can all come up. The error text can carry keys and values of the input, hence the
// UTF-8 check.
void read_as_record(const json::Value& value, json::ObjectRules rules) {
    std::string text;
    std::uint64_t count = 0;
    const json::Field fields[] = {
        {"a", json::Presence::required,
         [&](const json::Value& v) { return json::assign(text, json::read_string(v)); }},
        {"b", json::Presence::optional,
         [&](const json::Value& v) { return json::assign(count, json::read_whole_number(v, 100)); }},
    };
    const auto read = json::read_object(value, fields, rules);
    if (!read) {
        require(varnel::text::is_valid_utf8(read.error().to_string()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // The limit of 3 lets short inputs reach the depth refusal, which the default would seldom
    // show.
    for (const std::size_t depth : {json::default_max_depth, std::size_t{3}}) {
        const auto tree = json::parse(text, {.max_depth = depth});
        // Without quoting the input, the same text fails at the same place.
        const auto quiet = json::parse(text, {.max_depth = depth, .quote_input = false});
        require(tree.has_value() == quiet.has_value());
        if (!tree) {
            check_position(tree.error().position, lines);
            require(varnel::text::is_valid_utf8(tree.error().to_string()));
            require(quiet.error().position == tree.error().position);
            require(varnel::text::is_valid_utf8(quiet.error().to_string()));
            // With quoting off, the message must not hold the phrase "last read".
            require(quiet.error().message.find("last read") == std::string::npos);
            continue;
        }
        // This holds in one direction only: nlohmann may accept text the reader refuses, such as
        // nesting beyond the depth limit.
        require(nlohmann::json::accept(text));
        walk(*tree, lines);
        // The two calls swap both rules, so skipping and refusing unknown keys, and refusing and
        // overriding repeated ones, each get a run.
        read_as_record(*tree, {.unknown = json::UnknownKeys::skip, .repeated = json::RepeatedKeys::refuse});
        read_as_record(*tree,
                       {.unknown = json::UnknownKeys::refuse, .repeated = json::RepeatedKeys::last_wins});
    }
    return 0;
}
