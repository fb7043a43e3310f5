/*
 * Runs the UTF-8 text helpers over small tables of inputs and expected results, from lossy
 * decoding and trimming to quoting, grapheme clusters, case mapping and character classes. The
 * loops stream the input into the failure message, so a failing row names itself. The grapheme and
 * case rows need ICU's data: without it the library falls back to counting scalar values and to
 * leaving the case unchanged, and rows with joined characters or changed letters fail.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>
#include <tuple>

namespace text = varnel::text;

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
    struct Case {
        std::string in, out;
    };
    // The literal after \xff is split in two because a hex escape takes in every hex digit that
    // follows, and 'b' is one.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xe2\x82", "\xef\xbf\xbd"},                             // truncated sequence: one replacement
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // encoded surrogate: refused byte by byte
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::from_bytes_lossy(c.in), c.out) << c.in;
        // Input is valid exactly when lossy decoding returns it unchanged, so one expected value
        // checks both functions.
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim(" \t\u00a0x y\u3000\n"), "x y");
    EXPECT_EQ(text::trim("\u200b x"), "\u200b x"); // zero width space is not white space
    EXPECT_EQ(text::trim("   "), "");
    // Seven bytes (one, two and four) hold three scalar values.
    EXPECT_EQ(text::scalar_count("a\u00e9\U0001F600"), 3u);
}

TEST(Utf8, QuotedStaysOnOneLineAndUnambiguous) {
    EXPECT_EQ(text::quoted("80800"), "\"80800\"");
    EXPECT_EQ(text::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(text::quoted("line\nnext\t\x01"), "\"line\\nnext\\t\\u{1}\"");
    EXPECT_EQ(text::quoted("\u00e9"), "\"\u00e9\"");
}

TEST(Graphemes, ClustersCountAsOneCharacter) {
    struct Case {
        std::string in;
        std::size_t count;
        std::size_t keep;
        std::string prefix;
    };
    const Case cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"abc", 3, 5, "abc"},
        {"e\u0301x", 2, 1, "e\u0301"}, // letter with a combining accent
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2, 1, "\U0001F1EB\U0001F1F7"}, // two flags
        {"\U0001F469\u200D\U0001F4BB!", 2, 1, "\U0001F469\u200D\U0001F4BB"},        // joined emoji
        {"\r\nx", 2, 1, "\r\n"},
        {"ab", 2, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::grapheme_count(c.in), c.count) << c.in;
        EXPECT_EQ(text::grapheme_prefix(c.in, c.keep), c.prefix) << c.in;
    }
}

TEST(CaseMapping, FullMappingsIndependentOfLocale) {
    // U+0130 lower-cases and U+0149 upper-cases from two bytes to three, so a result may be longer
    // than its input.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        // text, lower, upper
        {"Hello World", "hello world", "HELLO WORLD"},
        {"stra\u00dfe", "stra\u00dfe", "STRASSE"},            // one letter becomes two
        {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"}, // dotted capital I keeps its dot as a mark
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3"}, // final sigma
        {"\u0149", "\u0149", "\u02bcN"}, // a letter with no single upper-case form
        {"", "", ""},
    };
    for (const auto& [in, lower, upper] : cases) {
        EXPECT_EQ(text::to_lower(in), lower) << in;
        EXPECT_EQ(text::to_upper(in), upper) << in;
    }
}

TEST(Classes, AlphanumericIsAnyLetterOrAnyKindOfNumber) {
    // U+0663, U+00BD and U+00B2 are not alphabetic; they pass by their number category alone.
    const std::pair<char32_t, bool> cases[] = {
        {U'a', true},       {U'Z', true},       {U'7', true},           {U'\u00e9', true}, {U'\u0416', true},
        {U'\u4e2d', true},  {U'\u0663', true},  {U'\u2167', true},      {U'\u00bd', true}, {U'\u00b2', true},
        {U'-', false},      {U'_', false},      {U'.', false},          {U'/', false},     {U' ', false},
        {U'\u2014', false}, {U'\u00a0', false}, {U'\U0001F600', false},
    };
    for (const auto& [c, alphanumeric] : cases) {
        // Printed as a number because C++20 deletes the narrow stream operator for char32_t.
        EXPECT_EQ(varnel::text::is_alphanumeric(c), alphanumeric) << static_cast<std::uint32_t>(c);
    }
}
