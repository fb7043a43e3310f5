#include "common/form.hpp"

#include <gtest/gtest.h>

namespace form = varnel::form;

namespace {

std::string joined(std::string_view query) {
    std::string out;
    for (const auto& [key, value] : form::parse(query)) {
        out += "[" + key + "=" + value + "]";
    }
    return out;
}

} // namespace

TEST(Form, PairsDecodeAsBrowsersSendThem) {
    struct Case {
        std::string query, pairs;
    };
    const Case cases[] = {
        {"", ""},
        {"hours=1&foo=bar", "[hours=1][foo=bar]"},
        {"a&&b=&=x&", "[a=][b=][=x]"},        // empty pieces skipped; no '=' means an empty value
        {"k=a=b", "[k=a=b]"},                 // split at the first '='
        {"hour%73=2+3%2B4", "[hours=2 3+4]"}, // escapes in keys too; '+' is a space, %2B a plus
        {"x=%zz%4&y=%", "[x=%zz%4][y=%]"},    // what is no escape stays as written
        {"x=a|b c\"", "[x=a|b c\"]"},
        {"x=%C3%A9%ff", "[x=\u00e9\ufffd]"}, // bytes that are no UTF-8 become U+FFFD
        {"x=%00", std::string("[x=\0]", 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined(c.query), c.pairs) << c.query;
    }
}

TEST(Form, PairsEncodeAsBrowsersWriteThemAndReadBack) {
    const std::vector<form::Pair> pairs{{"grant_type", "authorization_code"},
                                        {"redirect_uri", "http://127.0.0.1/cb?x=1&y"},
                                        {"a b", "*-._~+é"},
                                        {"empty", ""}};
    const std::string encoded = form::encode(pairs);
    EXPECT_EQ(encoded, "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb%3Fx%3D1%26y&"
                       "a+b=*-._%7E%2B%C3%A9&empty=");
    const auto back = form::parse(encoded);
    ASSERT_EQ(back.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(back[i].key, pairs[i].key);
        EXPECT_EQ(back[i].value, pairs[i].value);
    }
}
