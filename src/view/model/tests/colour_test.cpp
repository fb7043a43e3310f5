/*
 * Checks the colour parser: hex with six or eight digits, and palette names with an optional
 * opacity in percent. Success gives four channels from 0 to 255, failure gives a message.
 */
#include "view/model/look/colour.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::look {
namespace {

TEST(Colour, ReadsEveryWrittenForm) {
    struct Case {
        const char* text;
        Rgba want;
    };
    // The last two hex digits are the opacity, so 40 gives 0x40; without them it is 255.
    const Case cases[] = {
        {"#fbfbfa", {0xfb, 0xfb, 0xfa, 255}},
        {"#F8F8F8", {0xf8, 0xf8, 0xf8, 255}},
        {"#3b82f640", {0x3b, 0x82, 0xf6, 0x40}},
        {"#00000000", {0, 0, 0, 0}},
        {"white", {255, 255, 255, 255}},
        {"neutral-950", {0x0a, 0x0a, 0x0a, 255}},
        {"neutral-50", {0xfa, 0xfa, 0xfa, 255}},
        {"cyan-500", {0x06, 0xb6, 0xd4, 255}},
        {"purple-400", {0xc0, 0x84, 0xfc, 255}},
        // 60 % of 255 is 153.
        {"neutral-200/60", {0xe5, 0xe5, 0xe5, 153}},
        {"neutral-800/0", {0x26, 0x26, 0x26, 0}},
        {"red-600/100", {0xdc, 0x26, 0x26, 255}},
    };
    for (const auto& c : cases) {
        const auto read = parse_colour(c.text);
        ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
        EXPECT_EQ(*read, c.want) << c.text;
    }
}

TEST(Colour, RefusesWhatIsNoColour) {
    // Hex digits may be in either case, but names may not: "White" fails. Five or seven digits,
    // unknown steps such as 250, an opacity above 100 and stray spaces are refused too.
    for (const char* text :
         {"", "#", "#12345", "#1234567", "#fbfbfg", "#fbfbfa0", "black", "White", "neutral", "neutral-",
          "neutral-250", "neutral-1000", "orange-500", "neutral-200/", "neutral-200/101", "neutral-200/-1",
          "neutral-200/6x", "neutral-200 ", " white"}) {
        const auto read = parse_colour(text);
        ASSERT_FALSE(read.has_value()) << '"' << text << '"';
        // The message must quote the input unchanged, even when it is empty.
        EXPECT_TRUE(read.error().starts_with(std::string("`") + text + "` is not a colour: "))
            << read.error();
    }
}

} // namespace
} // namespace varnel_desktop::view::model::look
