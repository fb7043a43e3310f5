#include "server/titles.hpp"

#include <gtest/gtest.h>

namespace titles = varnel_server::titles;

namespace {

struct Case {
    std::string in, out;
};

} // namespace

TEST(CleanTitle, GivesEveryAnswerTheSameShape) {
    const Case cases[] = {
        {"Title: \u201cFixing the login bug.\u201d", "Fixing the login bug"},
        {"  deploy plan for friday\nand more text", "Deploy plan for friday"},
        {"first line\r\nsecond", "First line"},
        {"one two three four five six seven eight nine ten", "One two three four five six seven eight"},
        {"**Weekly report**", "Weekly report"},
        {"\u2018quarterly numbers\u2019", "Quarterly numbers"},
        {"TITLE:Budget", "Budget"},
        {"My title: draft", "My title: draft"},  // a label only counts at the very start
        {"\u201cFix it\u201d.", "Fix it\u201d"}, // quotes go before marks, so a quote behind a mark stays
        {"`\"nested\"`", "Nested"},
        {"Ship it!?-;", "Ship it"},
        {"  many   spaces\there  ", "Many spaces here"},
        {"\u00dfig start", "SSig start"}, // the full upper-case mapping of the first letter
        {"\u00e9t\u00e9 plans", "\u00c9t\u00e9 plans"},
        {"\u201c...\u201d", ""},
        {"Title:", ""},
        {"", ""},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles::clean_title(c.in), c.out) << c.in;
    }
}

TEST(HeuristicTitle, PeelsGreetingsFillersAndLeadInsFromTheFirstSentence) {
    const Case cases[] = {
        {"Hey Varnel, can you please check the logs? Thanks", "Check the logs"},
        {"Okay. Can you book a table?", "Okay"},
        {"um so I want to move the meeting to Friday afternoon please",
         "Move the meeting to Friday afternoon"},
        {"Remind me to call mum.", "Call mum"},
        {"Please, could you check", "Check"},
        {"Quick, could you check", "Quick, could you check"},
        {"UM, uh, I'm wondering whether it rains", "Whether it rains"},
        {"Uh... I'm wondering", "Uh"}, // the first sentence ends after the dots: no white space follows "Uh"
        {"let's\ttalk   about\nthe budget", "Talk about the budget"},
        {"Hello! How are you", "Hello"}, // the greeting is the whole first sentence
        {"I would like you to summarise this long thread for me today", "Summarise this long thread for me"},
        {"one two three four five six seven eight", "One two three four five six"},
        {"\u201cWell, let's go.\u201d",
         "Well, let's go"}, // a quote first hides the filler from the heuristic
        {"", ""},
        {"   \n ", ""},
        {"...", ""},
        {"\u201c?!\u201d", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titles::heuristic_title(c.in), c.out) << c.in;
    }
}

TEST(TitleHelperInput, HoldsTheFirstMessageAndAnyRealReply) {
    EXPECT_EQ(titles::helper_input("  book a table \n", std::nullopt), "First message:\nbook a table");
    EXPECT_EQ(titles::helper_input("book", ""), "First message:\nbook");
    EXPECT_EQ(titles::helper_input("book", " \n\t"), "First message:\nbook");
    EXPECT_EQ(titles::helper_input("book", "  Done: table for two \n"),
              "First message:\nbook\n\nFirst reply:\nDone: table for two");

    // Limits count characters, not bytes.
    const std::string long_first = " " + std::string(1999, 'a') + "\u00e9\u00e9\u00e9";
    const std::string long_reply = std::string(1499, 'b') + "\U0001F600\U0001F600";
    EXPECT_EQ(titles::helper_input(long_first, long_reply), "First message:\n" + std::string(1999, 'a') +
                                                                "\u00e9\n\nFirst reply:\n" +
                                                                std::string(1499, 'b') + "\U0001F600");
}
