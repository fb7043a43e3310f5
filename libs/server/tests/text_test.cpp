/*
 * Runs the text helpers over small tables of input and expected output, so a new case is mostly a
 * new row. The cutting functions are held to counting characters, not bytes, and the JSON
 * functions to changing lone surrogate escapes only, with the caller's own text handed back when
 * there are none.
 */
#include "server/text/cutting.hpp"
#include "server/text/json.hpp"

#include <gtest/gtest.h>

using namespace varnel_server;

TEST(FirstSentence, Cases) {
    struct Case {
        const char* in;
        std::optional<std::string_view> out;
    };
    // A mark ends a sentence when white space or the end of the text follows: the dot in 1.2 does
    // not, and in "Wait..." only the third dot does.
    const Case cases[] = {
        {"Hi there. More.", "Hi there."},
        {"Done!", "Done!"},
        {"Wait... what?", "Wait..."},
        {"version 1.2 is out", std::nullopt},
        {"", std::nullopt},
        {"Really?\nYes", "Really?"},
        {"  lead. x", "  lead."},
        {"Stop.\u00a0Go", "Stop."}, // no-break space ends a sentence too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::first_sentence(c.in), c.out) << c.in;
    }
}

TEST(Prefix, CountsCharactersNotBytes) {
    EXPECT_EQ(text::prefix("abc", 5), "abc");
    EXPECT_EQ(text::prefix("\u00e9\u00e8\u00ea", 2), "\u00e9\u00e8");
    EXPECT_EQ(text::prefix("\U0001F600x", 1), "\U0001F600");
    EXPECT_EQ(text::prefix("abc", 0), "");
}

TEST(OneLine, CollapsesWhiteSpace) {
    EXPECT_EQ(text::one_line("  a\n\tb \u2003 c  "), "a b c");
    EXPECT_EQ(text::one_line(" \n\t "), "");
}

TEST(Ellipsize, Cases) {
    struct Case {
        std::string in;
        std::size_t m;
        std::string out;
    };
    // The limit includes the ellipsis: at 9, eight letters and the mark remain. Text that does not
    // fit gives at least the mark, even at 0; text that fits keeps its trailing spaces.
    const Case cases[] = {
        {"123456789", 10, "123456789"},
        {"abcdefgh ijklmnop", 9, "abcdefgh\u2026"},
        {"abcdef", 1, "\u2026"},
        {"abcdef", 0, "\u2026"},
        {"", 0, ""},
        {"trailing   ", 20, "trailing   "},
        {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::ellipsize(c.in, c.m), c.out) << c.in << " " << c.m;
    }
}

TEST(LoneSurrogates, OnlyLoneEscapesChange) {
    struct Case {
        std::string in, out;
    };
    // Of two high halves in a row the first is lone and the second pairs with the low half after
    // it. An escaped backslash before ud83d starts no escape.
    const Case cases[] = {
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {R"("\ud83dx")", R"("\ufffdx")"},
        {R"("\ude00")", R"("\ufffd")"},
        {R"("\\ud83d")", R"("\\ud83d")"},
        {R"("\uD83D\uD83D\uDE00")", R"("\ufffd\uD83D\uDE00")"},
        {R"("\u00e9")", R"("\u00e9")"},
        {R"("\u12")", R"("\u12")"},
    };
    for (const auto& c : cases) {
        const auto result = text::json::without_lone_surrogates(c.in);
        const std::string_view got = std::holds_alternative<std::string>(result)
                                         ? std::string_view(std::get<std::string>(result))
                                         : std::get<std::string_view>(result);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_EQ(std::holds_alternative<std::string_view>(result), c.in == c.out) << c.in;
    }
    const std::string plain = "no escapes at all";
    const auto same = text::json::without_lone_surrogates(plain);
    ASSERT_TRUE(std::holds_alternative<std::string_view>(same));
    // Equal addresses show that the view points into the input, not at a copy.
    EXPECT_EQ(std::get<std::string_view>(same).data(), plain.data());
    EXPECT_EQ(text::json::escaped_unit(R"(\u00E9)", 0), 0xE9);
    EXPECT_FALSE(text::json::escaped_unit(R"(\u00E)", 0));
}
