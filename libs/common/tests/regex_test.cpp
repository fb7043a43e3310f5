#include "common/regex.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using varnel::regex::Regex;

TEST(Regex, UnicodeAwareClassesAndAnchors) {
    struct Case {
        const char* pattern;
        std::string subject;
        bool matches;
    };
    const Case cases[] = {
        {R"(^\s+$)", "\u00a0\u2003\u3000\n", true}, // Unicode white space
        {R"(^\w+$)", "caf\u00e9\u00fc", true},      // Unicode letters are word characters
        {R"(\bber\b)", "\u00fcber", false},         // no word boundary inside a word with a non-ASCII letter
        {R"(^a$)", "a\n", false},                   // $ only at the very end
        {R"(^a.b$)", "a\nb", false},                // . stops at a line feed
        {R"(^a.b$)", "a\rb", true},                 // but not at a carriage return
        {R"(^a.b$)", "a\u00e9b", true},             // . takes a whole character
        {R"(^(?s:.*)$)", "one\ntwo", true},         // single-line groups cross lines
        {R"(^x)", "a\nx", false},                   // ^ only at the start
        {R"((?i:watch))", "WaTcH", true},
        {R"(\x{FFFD})",
         "a\xff"
         "b",
         false}, // invalid bytes never match as a character
        {R"(b)",
         "a\xff"
         "b",
         true}, // but valid text around them still does
    };
    for (const auto& c : cases) {
        const auto regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex.has_value()) << c.pattern << ": " << regex.error();
        EXPECT_EQ(regex->is_match(c.subject), c.matches) << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, GroupsAreLeftmostFirstWithLazyAndGreedyRepeats) {
    const auto regex = Regex::constant(R"(^(a+?)(a*)(x)?$)");
    const auto match = regex.find("aaaa");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group(0), "aaaa");
    EXPECT_EQ(match->group(1), "a");
    EXPECT_EQ(match->group(2), "aaa");
    EXPECT_EQ(match->group(3), std::nullopt); // took no part
    EXPECT_EQ(match->group(9), std::nullopt); // no such group

    const auto leftmost = Regex::constant("b+").find("abbcbbb");
    ASSERT_TRUE(leftmost);
    EXPECT_EQ(leftmost->begin(), 1u);
    EXPECT_EQ(leftmost->end(), 3u);
}

TEST(Regex, BadPatternIsAnErrorValueAndAConstantThrows) {
    const auto regex = Regex::compile("(unclosed");
    ASSERT_FALSE(regex.has_value());
    EXPECT_NE(regex.error().find("offset"), std::string::npos) << regex.error();
    EXPECT_THROW(Regex::constant("(unclosed"), std::logic_error);
}

TEST(Regex, LongSubjectsStillMatch) {
    // Far more backtracking positions than the JIT's own small stack holds.
    const std::string subject = "head\n" + std::string(2'000'000, 'x');
    const auto match = Regex::constant(R"(^(.+?)\s*(?:\n+|$)((?s:.*))$)").find(subject);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group(1), "head");
    EXPECT_EQ(match->group(2)->size(), 2'000'000u);
}

TEST(Regex, RunawayBacktrackingEndsAsNoMatch) {
    const auto start = std::chrono::steady_clock::now();
    const auto regex = Regex::constant(R"(^(a+)+$)");
    EXPECT_FALSE(regex.is_match(std::string(40, 'a') + "!"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Regex, SearchesFromAnOffsetSeeingWhatComesBefore) {
    const auto word = Regex::constant(R"(\bgo\w*)");
    const std::string subject = "go ergo gone";
    std::vector<std::string> found;
    for (auto match = word.find(subject); match; match = word.find(subject, match->end())) {
        found.emplace_back(*match->group(0));
    }
    // "go" inside "ergo" is no word of its own, even when a search starts right at it.
    EXPECT_EQ(found, (std::vector<std::string>{"go", "gone"}));
    EXPECT_EQ(word.find(subject, 5)->begin(), 8u);
    EXPECT_FALSE(word.find(subject, subject.size()));
    EXPECT_FALSE(word.find(subject, subject.size() + 1));
}
