// The cleaned computer name and its one-minute cache.

#include "platform/network/host.hpp"

#include <gtest/gtest.h>

namespace host = varnel_desktop::platform::network::host;
using namespace std::chrono_literals;

namespace {

// Every case runs through clean_name, and a name with nothing left after cleaning comes back as
// nullopt.
TEST(HostName, IsCleaned) {
    struct Case {
        std::string raw;
        std::optional<std::string> name;
    };
    // Control characters are dropped without a blank in their place: in the second case the tab
    // goes and the blanks on both sides of it stay, hence two. U+0085 is a control character of
    // two bytes and goes as a whole. That literal is split because "af" would otherwise be read as
    // part of the \x85 escape.
    const Case cases[] = {
        {"Ann's MacBook\n", "Ann's MacBook"},
        {"  Studio \t Mac  ", "Studio  Mac"},
        {std::string(80, 'x'), std::string(64, 'x')},
        {"\x01\x02\x7F", std::nullopt},
        {"   \n\t ", std::nullopt},
        {"C\xC2\x85"
         "af\xC3\xA9",
         "Caf\xC3\xA9"},
        // Blanks behind the 64th kept character are trimmed once more.
        {std::string(63, 'y') + " tail", std::string(63, 'y')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::clean_name(c.raw), c.name) << c.raw;
    }
    // Each é takes two bytes, so the 70 make 140 bytes and the 64 kept ones 128. A cut at 64 bytes
    // would leave only 32 characters.
    std::string e_acute;
    for (int i = 0; i < 70; ++i) {
        e_acute += "\xC3\xA9";
    }
    std::string kept;
    for (int i = 0; i < 64; ++i) {
        kept += "\xC3\xA9";
    }
    EXPECT_EQ(host::clean_name(e_acute), kept) << "64 characters, not 64 bytes";
}

class HostNameCache : public testing::Test {
protected:
    // Both callbacks use members declared below the cache, so they may run only once the fixture
    // is fully built.
    host::NameCache cache_{[this] {
                               ++lookups_;
                               return answer_;
                           },
                           [this] { return now_; }};
    std::optional<std::string> answer_;
    int lookups_ = 0;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Age counts from the lookup and reading doesn't extend it: the lookup at 60 s still answers at 90
// s and is replaced at exactly 120 s.
TEST_F(HostNameCache, AsksTheSystemAtMostOnceAMinuteRememberingAnAbsence) {
    answer_ = " \t ";
    EXPECT_EQ(cache_.name(), std::nullopt);
    answer_ = "Studio";
    now_ += 59s;
    EXPECT_EQ(cache_.name(), std::nullopt) << "the empty name is remembered";
    EXPECT_EQ(lookups_, 1);
    now_ += 1s;
    EXPECT_EQ(cache_.name(), "Studio");
    EXPECT_EQ(lookups_, 2);
    answer_ = std::nullopt;
    now_ += 30s;
    EXPECT_EQ(cache_.name(), "Studio");
    now_ += 30s;
    EXPECT_EQ(cache_.name(), std::nullopt);
    EXPECT_EQ(lookups_, 3);
}

} // namespace
