#include "common/crypto.hpp"
#include "common/encoding.hpp"

#include <gtest/gtest.h>

using namespace varnel;

TEST(Base64, WritesPaddedStandardAlphabet) {
    // RFC 4648, section 10, and the two characters outside letters and digits.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encoding::base64(crypto::bytes_of(bytes)), text) << text;
        const auto decoded = encoding::from_base64(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << text;
    }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
    const std::string_view refused[] = {
        "Zg",         // padding missing
        "Zg=",        // padding short
        "Zm8",        // padding missing
        "Zg===",      // padding too long
        "Z===",       // a lone character carries no whole byte
        "Zh==",       // the 4 unused bits of the last character are not zero
        "Zm9=",       // the 2 unused bits are not zero
        "Zm=v",       // padding inside
        "=Zm9",       // padding first
        "Zm9v\n",     // white space
        " Zm9v",      // white space
        "Zm9-",       // URL-safe alphabet
        "Zm9_",       // URL-safe alphabet
        "Zm9v====",   // a whole block of padding
        "Zm\xc3\xa9", // a non-ASCII character
        std::string_view("Zm9\0", 4),
    };
    for (const auto text : refused) {
        EXPECT_FALSE(encoding::from_base64(text)) << text;
    }
}

TEST(Base64, RoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    for (int length = 0; length < 40; ++length) {
        const std::string text = encoding::base64(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(encoding::from_base64(text), bytes);
        bytes.push_back(static_cast<std::uint8_t>(length * 37 + 255));
    }
}

TEST(Base64Url, WritesTheUrlSafeAlphabetWithoutPaddingAndReadsOnlyThatForm) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encoding::base64url(crypto::bytes_of(bytes)), text) << text;
        const auto decoded = encoding::from_base64url(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << text;
    }
    const std::string_view refused[] = {
        "Zg==", // padding
        "Zm8=", // padding
        "Zh",   // the 4 unused bits of the last character are not zero
        "Zm9",  // the 2 unused bits are not zero
        "Z",    // a lone character carries no whole byte
        "Zm9+", // standard alphabet
        "Zm9/", // standard alphabet
        "Zm 9", // white space
    };
    for (const auto text : refused) {
        EXPECT_FALSE(encoding::from_base64url(text)) << text;
    }
}
