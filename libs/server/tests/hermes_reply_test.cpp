/*
 * Pins down how a Hermes answer becomes a compact line and a full text, and how clip shortens a
 * line to 120 visible characters. Tables of inputs and expected outputs drive the tests, and the
 * compact line is held to the limit that the Clip cases check directly.
 */
#include "server/hermes/reply.hpp"

#include <gtest/gtest.h>

using varnel_server::hermes::clip;
using varnel_server::hermes::ReplyForms;
using varnel_server::hermes::split_reply;

TEST(SplitReply, WatchLineOpensTheAnswer) {
    struct Case {
        std::string answer;
        ReplyForms forms;
    };
    // When nothing follows the opening line, it serves as both forms. A mark with no text on its
    // own line takes the next line with text, so "Watch:\nHello\nWorld" gives Hello and World.
    const Case cases[] = {
        {"Watch: Done.", {"Done.", "Done."}},
        {"**Watch:** Fixed it.\n\nDetails here.", {"Fixed it.", "Details here."}},
        {"watch:  Hi  \n\n\nMore text", {"Hi", "More text"}},
        {"WATCH: Yes\r\nBody", {"Yes", "Body"}},
        {"Watch:\nHello\nWorld", {"Hello", "World"}},
        {"Watch: \n\nBody", {"Body", "Body"}},
        {"  \n Watch: Short\nLong\n\nand longer  \n", {"Short", "Long\n\nand longer"}},
        {"*Watch*: nope. Body", {"*Watch*: nope.", "*Watch*: nope. Body"}}, // the colon must follow the word
        {"Watch : x", {"Watch : x", "Watch : x"}},
        {"Watch:", {"Watch:", "Watch:"}},
        {"The answer.\nWatch: x", {"The answer.", "The answer.\nWatch: x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_reply(c.answer), c.forms) << c.answer;
    }
}

TEST(SplitReply, WithoutWatchLineTakesFirstSentenceElseFirstLine) {
    struct Case {
        std::string answer;
        ReplyForms forms;
    };
    // A full stop ends a sentence only before white space, so the one in 1.2 does not count. A
    // sentence may cross a line break, and a no-break space counts as blank.
    const Case cases[] = {
        {"All good. Nothing else to do.", {"All good.", "All good. Nothing else to do."}},
        {"Line one\r\nLine two", {"Line one", "Line one\r\nLine two"}},
        {"no end at all\nsecond", {"no end at all", "no end at all\nsecond"}},
        {"It spans\ntwo lines. Then more", {"It spans\ntwo lines.", "It spans\ntwo lines. Then more"}},
        {"version 1.2 is out", {"version 1.2 is out", "version 1.2 is out"}},
        {"", {"", ""}},
        {" \n\t\u00a0", {"", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_reply(c.answer), c.forms) << c.answer;
    }
}

TEST(SplitReply, CompactLineIsClippedButFullFallbackIsNot) {
    const std::string long_line(150, 'w');
    const auto forms = split_reply("Watch: " + long_line);
    EXPECT_EQ(forms.compact, std::string(119, 'w') + "…");
    EXPECT_EQ(forms.full, long_line);
}

TEST(Clip, CountsGraphemeClusters) {
    // Each is one visible character made of two code points. 120 flags take 960 bytes in UTF-8 and
    // must still pass uncut.
    const std::string flag = "\U0001F1EB\U0001F1F7";
    const std::string accented = "e\u0301";
    auto repeat = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            out += piece;
        }
        return out;
    };
    struct Case {
        std::string in;
        std::string out;
    };
    // The ellipsis counts towards the 120. In the case with spaces, the cut after 119 leaves 117
    // letters and two spaces, and those spaces go before the ellipsis is added.
    const Case cases[] = {
        {std::string(120, 'a'), std::string(120, 'a')},
        {std::string(121, 'a'), std::string(119, 'a') + "…"},
        {repeat(flag, 120), repeat(flag, 120)},
        {repeat(flag, 121), repeat(flag, 119) + "…"},
        {repeat(accented, 121), repeat(accented, 119) + "…"},
        {std::string(117, 'a') + "   " + std::string(10, 'b'),
         std::string(117, 'a') + "…"}, // trailing spaces go
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clip(c.in), c.out) << c.in;
    }
}
