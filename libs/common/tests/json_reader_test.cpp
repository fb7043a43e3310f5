/*
 * Checks the parser that turns JSON text into a tree which keeps members in source order, numbers
 * as they were written and the line and column of keys and values. Accepted inputs are checked by
 * walking the tree, refused ones by the error's position and message. The nesting limit and the
 * choice to leave the input out of messages are options of the single parse call, so tests can
 * compare both settings on the same text.
 */
#include "common/json_reader.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace json = varnel::json;
using json::Kind;
using json::Position;

TEST(JsonReader, KeepsEveryMemberInOrderWithPositionsAndNumberTexts) {
    const std::string text = "{\n"
                             "  \"b\": [1, -2, 1.50, 2E3],\n"
                             "  \"a\": {\"x\": null, \"x\": true},\n"
                             "  \"b\": \"caf\\u00e9 \\ud83d\\ude00\"\n"
                             "}";
    const auto tree = json::parse(text);
    ASSERT_TRUE(tree) << tree.error().to_string();
    ASSERT_EQ(tree->kind, Kind::object);
    ASSERT_EQ(tree->members.size(), 3u); // the repeated key is kept, not merged
    EXPECT_EQ(tree->members[0].key, "b");
    EXPECT_EQ(tree->members[1].key, "a");
    EXPECT_EQ(tree->members[2].key, "b");
    // A repeated key is counted in full, while the lookup returns the first match. Comparing
    // addresses shows that the result points into the tree and is no copy.
    EXPECT_EQ(tree->count("b"), 2u);
    EXPECT_EQ(tree->find("b"), &tree->members[0].value);
    EXPECT_EQ(tree->find("c"), nullptr);

    const auto& numbers = tree->members[0].value.elements;
    ASSERT_EQ(numbers.size(), 4u);
    EXPECT_EQ(numbers[0].text, "1");
    // The stored type follows the spelling: 1 is unsigned, -2 signed, and both 1.50 and 2E3 are
    // floating point, although 2E3 is a whole number.
    EXPECT_EQ(numbers[0].number, json::Number(std::uint64_t{1}));
    EXPECT_EQ(numbers[1].number, json::Number(std::int64_t{-2}));
    EXPECT_EQ(numbers[2].text, "1.50");
    EXPECT_EQ(numbers[2].number, json::Number(1.5));
    EXPECT_EQ(numbers[3].text, "2E3");
    EXPECT_EQ(numbers[3].number, json::Number(2000.0));
    // On that line two blanks, the key in columns 3 to 5, the colon, a blank and the bracket come
    // first, so the first number stands at column 9.
    EXPECT_EQ(numbers[0].position, (Position{2, 9}));
    EXPECT_EQ(numbers[1].position, (Position{2, 12}));
    EXPECT_EQ(numbers[3].position, (Position{2, 22}));

    const auto& inner = tree->members[1].value;
    // A key's position is that of its opening quote; an object's is that of its brace.
    EXPECT_EQ(tree->members[1].key_position, (Position{3, 3}));
    EXPECT_EQ(inner.position, (Position{3, 8}));
    ASSERT_EQ(inner.members.size(), 2u);
    EXPECT_EQ(inner.members[0].value.kind, Kind::null);
    EXPECT_EQ(inner.members[1].value.kind, Kind::boolean);
    EXPECT_TRUE(inner.members[1].value.boolean);
    EXPECT_EQ(inner.members[1].value.position, (Position{3, 25}));

    // The escaped surrogate pair must come out as one character, not as two halves.
    EXPECT_EQ(tree->members[2].value.text, "caf\u00e9 \U0001F600");
    EXPECT_EQ(tree->members[2].value.position, (Position{4, 8}));
}

TEST(JsonReader, PositionsSurviveStringsWithEscapedQuotes) {
    // Two traps: an escaped quote that does not end the string, and an escaped backslash just
    // before the quote that does. Columns count the source as written, so the first string fills
    // columns 2 to 9 although it decodes to four characters.
    const auto tree = json::parse(R"(["a\"b\\", "c", 7])");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->elements[0].text, "a\"b\\");
    EXPECT_EQ(tree->elements[1].position, (Position{1, 12}));
    EXPECT_EQ(tree->elements[2].position, (Position{1, 17}));

    // Blanks before a colon, before a comma and doubled after one, so positions cannot be worked
    // out from a fixed spacing.
    const auto object = json::parse(R"({"a" : "x\"y",  "b":"z" ,"c": 1})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->members[0].value.position, (Position{1, 8}));
    EXPECT_EQ(object->members[1].key_position, (Position{1, 17}));
    EXPECT_EQ(object->members[1].value.position, (Position{1, 21}));
    EXPECT_EQ(object->members[2].key_position, (Position{1, 26}));
    EXPECT_EQ(object->members[2].value.position, (Position{1, 31}));
}

TEST(JsonReader, NumbersBeyondSixtyFourBitsBecomeFloatingPoint) {
    struct Case {
        std::string text;
        json::Number number;
    };
    // Each limit of the 64-bit types is paired with its neighbour just beyond, which turns into
    // floating point. The lowest signed number is written as a subtraction because its digits
    // alone do not fit the signed type. A number too small to represent becomes 0.0, whereas the
    // too large 1e400 is refused in the next test.
    const Case cases[] = {
        {"18446744073709551615", std::uint64_t{18446744073709551615u}},
        {"18446744073709551616", 18446744073709551616.0},
        {"-9223372036854775808", std::int64_t{-9223372036854775807 - 1}},
        {"-9223372036854775809", -9223372036854775809.0},
        {"1e-400", 0.0},
        {"0", std::uint64_t{0}},
    };
    for (const auto& c : cases) {
        const auto value = json::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(value->number, c.number) << c.text;
        // The text stays exact even where the number had to be rounded.
        EXPECT_EQ(value->text, c.text);
    }
}

TEST(JsonReader, RefusesWhatIsNotExactlyOneJsonValue) {
    struct Case {
        std::string text;
        Position at;
    };
    // The position is where reading could not go on, not where the faulty token began. In the lone
    // high surrogate case the escape fills columns 3 to 8, and the error is at 9, where its other
    // half would have to start. Input that ends too early is reported one column past its end.
    // Texts with a NUL give their length, because a plain literal would be cut off there.
    const Case cases[] = {
        {"", {1, 1}},
        {"   ", {1, 4}},
        {R"({"a":1,})", {1, 8}}, // trailing comma: at the brace that follows it
        {"{}\n x", {2, 2}},      // trailing characters
        {"{} {}", {1, 4}},
        {"[1,\n 2,,]", {2, 4}},
        {"\xEF\xBB\xBF{}", {1, 1}}, // byte order mark
        {"// note\n{}", {1, 1}},
        {"{'a':1}", {1, 2}},
        {R"({"a":01})", {1, 7}},
        {"[1e400]", {1, 6}},
        {"[NaN]", {1, 2}},
        {std::string("[\0]", 3), {1, 2}},      // NUL byte outside a string
        {std::string("[\"a\0\"]", 6), {1, 4}}, // raw NUL inside a string
        {"[\"a\tb\"]", {1, 4}},                // raw control character inside a string
        {"[\"\xff\"]", {1, 3}},                // invalid UTF-8 inside a string
        {"[\"\xed\xa0\x80\"]", {1, 4}},        // UTF-8 encoded surrogate
        {R"(["\ud800"])", {1, 9}},             // lone high surrogate escape
        {R"(["\udc00"])", {1, 8}},             // lone low surrogate escape
        {R"(["\ud800\u0041"])", {1, 14}},      // high surrogate followed by no low one
        {R"(["\x"])", {1, 4}},
    };
    for (const auto& c : cases) {
        const auto value = json::parse(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().position, c.at) << c.text << ": " << value.error().to_string();
        EXPECT_FALSE(value.error().message.empty());
        // A message may quote the refused bytes, so it has to stay valid UTF-8 even when the input
        // is not.
        EXPECT_TRUE(varnel::text::is_valid_utf8(value.error().message)) << value.error().message;
        EXPECT_TRUE(value.error().to_string().ends_with(" at line " + std::to_string(c.at.line) + " column " +
                                                        std::to_string(c.at.column)))
            << value.error().to_string();
    }
}

TEST(JsonReader, MessagesCarryNoPositionOfTheirOwn) {
    const auto value = json::parse(R"({"a":1,})");
    ASSERT_FALSE(value);
    // The position has a field of its own and to_string() appends it, so a second one inside the
    // message would repeat it. The same goes for the "json.exception" tag that the underlying
    // library puts into its texts.
    EXPECT_EQ(value.error().message.find("line"), std::string::npos) << value.error().message;
    EXPECT_EQ(value.error().message.find("json.exception"), std::string::npos) << value.error().message;
}

TEST(JsonReader, EscapesAndNulCharactersDecode) {
    const auto value = json::parse(R"(["\u0000x\n\/\b"])");
    ASSERT_TRUE(value);
    // The length is given because the text begins with a NUL and would otherwise count as empty.
    EXPECT_EQ(value->elements[0].text, std::string("\0x\n/\b", 5));
}

TEST(JsonReader, NestingIsLimitedWithoutRecursion) {
    // A depth of 3 gives "[[[]]]".
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };

    EXPECT_TRUE(json::parse(nested(128)));
    const auto too_deep = json::parse(nested(129));
    ASSERT_FALSE(too_deep);
    // The error is at the first bracket beyond the limit, the 129th character.
    EXPECT_EQ(too_deep.error().to_string(), "nesting deeper than 128 levels at line 1 column 129");

    std::string objects;
    for (int i = 0; i < 128; ++i) {
        objects += R"({"k":)";
    }
    objects += "1" + std::string(128, '}');
    EXPECT_TRUE(json::parse(objects));
    // One array around 128 objects makes 129 levels, so both kinds count towards the same limit.
    EXPECT_FALSE(json::parse("[" + objects + "]"));

    EXPECT_TRUE(json::parse(nested(127), {.max_depth = 127}));
    EXPECT_FALSE(json::parse(nested(128), {.max_depth = 127}));

    // Far beyond any limit, open or closed: refused quickly, no stack exhaustion.
    EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
    EXPECT_FALSE(json::parse(nested(200'000)));
}

TEST(JsonReader, ScalarsStandAlone) {
    const auto value = json::parse(" \t\r\n\"x\" \n");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->kind, Kind::string);
    // The carriage return and line feed together end one line, so the string starts at the
    // beginning of the second.
    EXPECT_EQ(value->position, (Position{2, 1}));
    EXPECT_EQ(json::parse("null")->kind, Kind::null);
    EXPECT_FALSE(json::parse("false")->boolean);
    EXPECT_EQ(json::parse("[]")->elements.size(), 0u);
    EXPECT_EQ(json::parse("{}")->members.size(), 0u);
}

TEST(JsonReader, WithoutQuotingTheInputAFailureKeepsItsReasonAndWhatWasExpected) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Each input contains the word "secret", so the search for it below has something to find. The
    // second one imitates the library's own "; expected" ending inside the input, which must not
    // be mistaken for the real one and kept.
    const Case cases[] = {
        {R"({"secret": tru})", "syntax error while parsing value - invalid literal"},
        {R"(["secret; expected '['])",
         "syntax error while parsing value - invalid string: missing closing quote"},
        {"{\"a\":\"secret\xff\"}",
         "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
        {R"({"secret")",
         "syntax error while parsing object separator - unexpected end of input; expected ':'"},
        {R"({secret})", "syntax error while parsing object key - invalid literal; expected string literal"},
    };
    for (const auto& c : cases) {
        const auto quiet = json::parse(c.text, {.quote_input = false});
        ASSERT_FALSE(quiet) << c.text;
        EXPECT_EQ(quiet.error().message, c.message) << c.text;
        EXPECT_EQ(quiet.error().message.find("secret"), std::string::npos);
        // By default the failing bytes stay quoted, and the position is the same either way.
        const auto quoting = json::parse(c.text);
        ASSERT_FALSE(quoting);
        EXPECT_EQ(quoting.error().position, quiet.error().position) << c.text;
    }
    // The counterpart with default options: the message does quote the input, so its absence above
    // comes from the option.
    EXPECT_NE(json::parse(R"({"secret": tru})").error().message.find("last read: '\"secret\": tru}'"),
              std::string::npos);
}
