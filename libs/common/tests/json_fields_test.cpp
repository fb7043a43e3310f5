/*
 * Checks the layer that turns parsed JSON into typed records, together with the exact wording of
 * its failures. The helpers parse a text, then walk it through a table of fields whose readers
 * assign into a local record, and hand back either that record or an error that knows its path. A
 * list of nested records shows how a path such as "items[0].size" comes about and how rules travel
 * inwards. The later tests take single readers by themselves: whole numbers, fixed words and
 * tagged variants.
 */
#include "common/json_fields.hpp"

#include <gtest/gtest.h>

namespace json = varnel::json;

namespace {

// Text that does not parse is recorded as a test failure and an empty value is returned, so the
// caller carries on without touching a missing result.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value{};
}

// A small record with a nested record and a list, to see paths, order and presence at work.
struct Item {
    std::string name;
    // Keeps its zero when the key is absent, so a missing size cannot be told from a written 0.
    std::uint64_t size = 0;
};
struct Box {
    std::string label;
    // Optional, unlike the size above, so that an absent key differs from a written false.
    std::optional<bool> open;
    std::vector<Item> items;
};

// The rules are taken by value because the name of the expected type is replaced for this record;
// how to treat unknown and repeated keys stays as the caller chose.
json::Read<Item> read_item(const json::Value& value, json::ObjectRules rules) {
    Item item;
    const json::Field fields[] = {
        {"name", json::Presence::required,
         [&](const json::Value& v) { return json::assign(item.name, json::read_string(v)); }},
        {"size", json::Presence::optional,
         [&](const json::Value& v) { return json::assign(item.size, json::read_whole_number(v, 100)); }},
    };
    // Appears when the value is no object at all, as in "invalid type: sequence, expected struct
    // Item".
    rules.expected = "struct Item";
    // The readers have been filling the local item along the way, but a failure returns only the
    // error, so no half-read item gets out.
    if (auto read = json::read_object(value, fields, rules); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return item;
}

json::Read<Box> read_box(std::string_view text, json::ObjectRules rules = {}) {
    const auto value = parsed(text);
    Box box;
    // The order of this table is also the order in which a refused unknown key lists the known
    // ones: "label", "open", "items".
    const json::Field fields[] = {
        {"label", json::Presence::required,
         [&](const json::Value& v) { return json::assign(box.label, json::read_string(v)); }},
        {"open", json::Presence::optional,
         [&](const json::Value& v) { return json::assign(box.open, json::read_bool(v)); }},
        {"items", json::Presence::optional,
         [&](const json::Value& v) {
             // The same rules are handed to each element, so a choice made for the box also holds
             // for the items inside it.
             return json::assign(
                 box.items, json::read_array(v, [&](const json::Value& e) { return read_item(e, rules); }));
         }},
    };
    if (auto read = json::read_object(value, fields, rules); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return box;
}

// Success becomes a text too, so one table can hold accepted and refused inputs side by side.
std::string failure_of(std::string_view text, json::ObjectRules rules = {}) {
    const auto box = read_box(text, rules);
    return box ? "no failure" : box.error().to_string();
}

} // namespace

TEST(JsonFields, ReadsARecordIgnoringUnknownKeys) {
    // The unknown key comes first and holds nested data, so all of it has to be skipped. The
    // second item leaves out its optional size.
    const auto box =
        read_box(R"({"x":{"deep":[1,{}]},"label":"a","items":[{"name":"n","size":3},{"name":"m"}]})");
    ASSERT_TRUE(box) << box.error().to_string();
    EXPECT_EQ(box->label, "a");
    // Asks whether the optional is empty, not whether it holds false.
    EXPECT_FALSE(box->open);
    ASSERT_EQ(box->items.size(), 2u);
    EXPECT_EQ(box->items[0].size, 3u);
    EXPECT_EQ(box->items[1].name, "m");
}

TEST(JsonFields, FailuresNameTheFieldByItsPath) {
    struct Case {
        std::string text, failure;
    };
    // A missing field is reported at the path of the object that lacks it, a bad value at its own.
    // A required key written as null is present and fails by type. The size 101 has the right type
    // but lies outside the range, so it is an "invalid value" rather than an "invalid type".
    const Case cases[] = {
        {R"({})", "missing field `label`"},
        {R"({"label":5})", "label: invalid type: integer `5`, expected a string"},
        {R"({"label":null})", "label: invalid type: null, expected a string"},
        {R"({"label":"a","open":"yes"})", "open: invalid type: string \"yes\", expected a boolean"},
        {R"({"label":"a","items":{}})", "items: invalid type: map, expected a sequence"},
        {R"({"label":"a","items":[{"name":"n"},{}]})", "items[1]: missing field `name`"},
        {R"({"label":"a","items":[{"name":"n"},[]]})",
         "items[1]: invalid type: sequence, expected struct Item"},
        {R"({"label":"a","items":[{"name":"n","size":101}]})",
         "items[0].size: invalid value: integer `101`, expected a whole number from 0 to 100"},
        // The first failure in written order wins; missing fields come only after every member read well.
        {R"({"open":1,"label":2})", "open: invalid type: integer `1`, expected a boolean"},
        {R"({"items":[{}],"label":2})", "items[0]: missing field `name`"},
        {R"({"label":"a","label":"b"})", "duplicate field `label`"},
        {R"({"label":"a","x":1,"x":2})", "no failure"}, // an unlisted key may repeat
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(c.text), c.failure) << c.text;
    }
}

TEST(JsonFields, FailurePositionIsThatOfTheRefusedValue) {
    const auto box = read_box("{\"label\":\"a\",\n \"items\":[{\"name\": true}]}");
    ASSERT_FALSE(box);
    // Lines and columns count from one. On the second line a blank is followed by the key in
    // columns 2 to 8, the colon, the two brackets and the inner key in 12 to 17, which puts the
    // word true at column 20.
    EXPECT_EQ(box.error().position, (json::Position{2, 20}));
    EXPECT_EQ(box.error().path_text(), "items[0].name");
}

TEST(JsonFields, RulesForUnknownAndRepeatedKeys) {
    const json::ObjectRules refusing{.unknown = json::UnknownKeys::refuse};
    // The path ends in the refused key itself. Three known names are listed after "one of", while
    // the two of an item are joined by "or".
    EXPECT_EQ(failure_of(R"({"label":"a","extra":[1]})", refusing),
              "extra: unknown field `extra`, expected one of `label`, `open`, `items`");
    EXPECT_EQ(failure_of(R"({"label":"a","items":[{"name":"n","other":1}]})", refusing),
              "items[0].other: unknown field `other`, expected `name` or `size`");

    const json::ObjectRules later_wins{.repeated = json::RepeatedKeys::last_wins};
    // The first label is a number and would fail if it were read, so a superseded value must be
    // passed over, not read and then overwritten. The repeated name inside the item shows the rule
    // at work one level down.
    const auto box = read_box(R"({"label":5,"items":[{"name":1,"name":"n"}],"label":"b"})", later_wins);
    ASSERT_TRUE(box) << box.error().to_string();
    EXPECT_EQ(box->label, "b");
    EXPECT_EQ(box->items[0].name, "n");
}

TEST(JsonFields, FoundValuesAreDescribedAsTheMessagesWriteThem) {
    struct Case {
        std::string json, found;
    };
    // Numbers are written from their value, not from the input: 1e3 becomes 1000.0, and a floating
    // point number keeps a fraction or an exponent so that it cannot pass for an integer. Strings
    // are quoted and escaped again.
    const Case cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"-7", "integer `-7`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"10.0", "floating point `10.0`"},
        {"1e3", "floating point `1000.0`"},
        {"0.1", "floating point `0.1`"},
        {"1e300", "floating point `1e+300`"},
        {R"("a\"b\n")", R"(string "a\"b\n")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::found(parsed(c.json)), c.found) << c.json;
    }
}

TEST(JsonFields, WholeNumbersAreStrict) {
    // Equal to 2^53 - 1 and itself still allowed; the next number up is the first one refused.
    constexpr std::uint64_t max = 9007199254740991;
    const std::string expected = "a whole number from 0 to 9007199254740991";
    struct Case {
        std::string json;
        std::string failure; // empty: accepted
    };
    // The spelling decides the type before the range is looked at. 10.0 and 1e3 are whole in
    // value, yet they are refused as floating point. 18446744073709551616 is 2^64, one more than
    // 64 bits can hold, so it too arrives as floating point and fails by type rather than by
    // range. Minus zero passes as 0.
    const Case cases[] = {
        {"0", ""},
        {"-0", ""},
        {"9007199254740991", ""},
        {"9007199254740992", "invalid value: integer `9007199254740992`, expected " + expected},
        {"-1", "invalid value: integer `-1`, expected " + expected},
        {"10.0", "invalid type: floating point `10.0`, expected " + expected},
        {"1e3", "invalid type: floating point `1000.0`, expected " + expected},
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected " + expected},
        {R"("5")", "invalid type: string \"5\", expected " + expected},
        {"true", "invalid type: boolean `true`, expected " + expected},
    };
    for (const auto& c : cases) {
        const auto read = json::read_whole_number(parsed(c.json), max);
        EXPECT_EQ(read ? "" : read.error().to_string(), c.failure) << c.json;
    }
    // The full 64-bit range can be used. A detour through floating point would show here, since a
    // double cannot hold this number exactly.
    EXPECT_EQ(json::read_whole_number(parsed("18446744073709551615"), UINT64_MAX), UINT64_MAX);
}

TEST(JsonFields, WordsAreMatchedExactly) {
    // One list for each way of naming the choices: three words after "one of", two joined by "or",
    // and a single word alone.
    const std::string_view three[] = {"active", "archived", "all"};
    const std::string_view two[] = {"agent", "model"};
    const std::string_view one[] = {"only"};
    // The result is the word's place in the list given, counted from 0, and capitals matter. The
    // error is a bare message without path or position.
    EXPECT_EQ(json::match_word("archived", three), 1u);
    EXPECT_EQ(json::match_word("ALL", three).error(),
              "unknown variant `ALL`, expected one of `active`, `archived`, `all`");
    EXPECT_EQ(json::match_word("x", two).error(), "unknown variant `x`, expected `agent` or `model`");
    EXPECT_EQ(json::match_word("x", one).error(), "unknown variant `x`, expected `only`");
    EXPECT_EQ(json::read_word(parsed(R"("all")"), three), 2u);
    // A value that is no string fails by type, and the allowed words then stand as what was
    // expected.
    EXPECT_EQ(json::read_word(parsed("3"), two).error().to_string(),
              "invalid type: integer `3`, expected `agent` or `model`");
}

TEST(JsonFields, FoundByKindShowsNothingOfTheValue) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"null", "null"},      {"true", "boolean"}, {"-5", "integer"},     {"1.5", "floating point"},
        {R"("hi")", "string"}, {"[1]", "sequence"}, {R"({"a":1})", "map"},
    };
    for (const auto& [text, kind] : cases) {
        EXPECT_EQ(json::found(parsed(text), json::FoundAs::kind), kind) << text;
    }
    // This reader would accept anything, but it is not reached: a string is no object and is
    // refused before a field is looked up.
    const json::Field fields[] = {
        {"a", json::Presence::required, [](const json::Value&) { return json::Done{}; }}};
    EXPECT_EQ(json::read_object(parsed(R"("secret")"), fields,
                                {.expected = "struct Note", .found = json::FoundAs::kind})
                  .error()
                  .message,
              "invalid type: string, expected struct Note");
}

TEST(JsonFields, LocatedFailuresEndWithLineAndColumn) {
    const auto box = read_box("{\"label\": \"x\",\n  \"items\": [{\"name\": 5}]}");
    ASSERT_FALSE(box);
    // The path and the message are followed by the position, which to_string() leaves out here.
    // The 5 stands after two blanks, the key, the colon, a blank, two brackets, the inner key, its
    // colon and a blank: column 22.
    EXPECT_EQ(box.error().located(),
              "items[0].name: invalid type: integer `5`, expected a string at line 2 column 22");
}

TEST(JsonFields, ExternallyTaggedEnumerations) {
    // The flag tells whether the variant carries data. Those that do are written as an object with
    // one member, the others as a bare string or as such a member holding null.
    const json::Variant variants[] = {{"Quit", false}, {"Remove", true}, {"Paired", true}};
    struct Case {
        std::string json;
        std::optional<std::size_t> index; // none: refused with `message`
        std::string message;
    };
    // A wrong payload is reported under the variant's name, but an unknown name or a wrong number
    // of members belongs to the value itself and has no path.
    const Case cases[] = {
        {R"("Quit")", 0, ""},
        {R"({"Quit":null})", 0, ""},
        {R"({"Remove":"id-1"})", 1, ""},
        {R"({"Paired":{"x":1}})", 2, ""},
        {R"({"Quit":{}})", {}, "Quit: invalid type: map, expected unit"},
        {R"({"Quit":false})", {}, "Quit: invalid type: boolean `false`, expected unit"},
        {R"("Remove")", {}, "invalid type: unit variant, expected a variant with data"},
        {R"("quit")", {}, "unknown variant `quit`, expected one of `Quit`, `Remove`, `Paired`"},
        {R"({"Gone":1})", {}, "unknown variant `Gone`, expected one of `Quit`, `Remove`, `Paired`"},
        {R"({"Quit":null,"Remove":"x"})", {}, "invalid length 2, expected a map of one variant"},
        {R"({})", {}, "invalid length 0, expected a map of one variant"},
        {R"(7)", {}, "invalid type: integer `7`, expected enum Command"},
    };
    for (const auto& c : cases) {
        const auto value = parsed(c.json);
        const auto read = json::read_tagged(value, variants, {.expected = "enum Command"});
        if (c.index) {
            ASSERT_TRUE(read) << c.json << ": " << read.error().to_string();
            EXPECT_EQ(read->index, *c.index) << c.json;
            // The payload pointer is null for a variant without data, even when it was written as
            // an object with null inside.
            EXPECT_EQ(read->payload != nullptr, variants[*c.index].has_data) << c.json;
        } else {
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(read.error().to_string(), c.message) << c.json;
        }
    }
    const auto payload = parsed(R"({"Remove":"id-1"})");
    // The payload is what stands under the variant's key, not the object around it.
    EXPECT_EQ(json::read_tagged(payload, variants)->payload->text, "id-1");
    // By kind, the unknown name is not repeated.
    EXPECT_EQ(
        json::read_tagged(parsed(R"("secret")"), variants, {.found = json::FoundAs::kind}).error().message,
        "unknown variant, expected one of `Quit`, `Remove`, `Paired`");
}
