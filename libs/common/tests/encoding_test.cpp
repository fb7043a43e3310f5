/*
 * Checks base64 in both directions on short known strings, then that decoding refuses missing,
 * excess or misplaced padding, white space and URL-safe letters.
 */
#include "common/encoding.hpp"

#include <gtest/gtest.h>

namespace encoding = varnel::encoding;

TEST(Base64, RoundTripsTheStandardVectors) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"}, // the last two letters of the alphabet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoding::base64(c.bytes), c.text);
        // A refusal gives no value, which compares unequal even to empty bytes, so the first case
        // also proves that empty text is accepted.
        EXPECT_EQ(encoding::from_base64(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RefusesAnythingButWholePaddedGroups) {
    for (const std::string_view bad :
         {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v", " Zm9v", "Zm=v"}) {
        EXPECT_FALSE(encoding::from_base64(bad)) << bad;
    }
}
