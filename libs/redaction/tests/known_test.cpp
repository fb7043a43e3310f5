// Which values a Known holds, from a caller's list and from this process's own identity.

#include "redaction/known.hpp"
#include "redaction/this_process.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace r = varnel_redaction;

namespace {

bool holds(const r::Known& known, const std::string& value) {
    return std::find(known.values().begin(), known.values().end(), value) != known.values().end();
}

// Sets the identity variables for one test and puts the process's own back afterwards.
class Identity : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The copy is needed because a later setenv() may invalidate the pointer from
            // getenv(). nullopt keeps an unset variable apart from one set to the empty string.
            saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        set("HOME", "/home/zed-tester/");
        set("USER", "zedu");
        set("LOGNAME", "zedlog");
    }
    void TearDown() override {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (saved[i]) {
                set(names[i], saved[i]->c_str());
            } else {
                // A variable that was not set before must go away again; setting it to "" would
                // leave later tests a different environment.
                unsetenv(names[i]);
            }
        }
    }
    // A failed ASSERT returns from this helper only, and the caller goes on to its next line.
    static void set(const char* name, const char* value) { ASSERT_EQ(setenv(name, value, 1), 0); }

    static constexpr std::array<const char*, 3> names = {"HOME", "USER", "LOGNAME"};
    std::vector<std::optional<std::string>> saved;
};

std::string host_name() {
    // Zero-filled, so if the call fails without writing, the result is an empty string and the
    // length check in the host test skips it.
    std::array<char, 256> buffer{};
    EXPECT_EQ(gethostname(buffer.data(), buffer.size()), 0);
    return buffer.data();
}

} // namespace

TEST(Known, KeepsLongEnoughValuesLongestFirst) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{"\u00a0alice\u3000", "\t"}, {"alice"}},         // Unicode white space trimmed
        {{"\u00e9\u00e9", "zo\u00eb"}, {"zo\u00eb"}},     // three characters, not three bytes
        {{"abc", "xyz", "abcd"}, {"abcd", "abc", "xyz"}}, // equal lengths keep their order
        {{"alice", "alice ", "bob"}, {"alice", "bob"}},   // a repeat beside its twin goes
        {{"a\xff"
          "b"},
         {"a\uFFFD"
          "b"}}, // bytes that are not UTF-8 read as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r::Known(c.given).values(), c.kept) << c.given.front();
    }
}

TEST_F(Identity, BasicHoldsTheUserAndTheHost) {
    const auto known = r::Known::basic();
    // HOME was set with a trailing slash: the path is held with it, and "zed-tester" is its last
    // component with the slash stripped.
    for (const std::string value : {"/home/zed-tester/", "zed-tester", "zedu", "zedlog"}) {
        EXPECT_TRUE(holds(known, value)) << value;
    }
    const auto host = host_name();
    // Known drops values under three characters, so a very short host name cannot be demanded.
    if (host.size() >= 3) {
        EXPECT_TRUE(holds(known, host)) << host;
    }
}

TEST_F(Identity, BasicLeavesOutWhatTheSystemDoesNotSupply) {
    ASSERT_EQ(unsetenv("USER"), 0);
    set("LOGNAME", "zed\xff\xfe");
    const auto known = r::Known::basic();
    EXPECT_FALSE(holds(known, "zedu"));
    // LOGNAME ends in two bytes that are not UTF-8. The three bytes searched for are U+FFFD, so
    // this fails if the name was repaired and kept instead of left out.
    EXPECT_TRUE(std::none_of(known.values().begin(), known.values().end(),
                             [](const std::string& v) { return v.starts_with("zed\xef\xbf\xbd"); }));
    EXPECT_TRUE(holds(known, "zed-tester"));
}

// this_mac() holds the given secrets on top of what basic() finds, as "zedlog" shows, and the
// newline after the computer's name is trimmed.
TEST_F(Identity, ThisMacAddsTheSecretsAndTheComputersName) {
    const auto known = r::Known::this_mac({"vrnm_0123456789", "bob@example.com"}, "Zed's Laptop\n");
    for (const std::string value : {"vrnm_0123456789", "bob@example.com", "Zed's Laptop", "zedlog"}) {
        EXPECT_TRUE(holds(known, value)) << value;
    }
}

TEST(Known, TheAppFolderIsTheOneAboveBin) {
    // The program must sit directly in a folder named bin under an absolute path.
    // "/bin/varnel-desktop" does, but its app folder would be "/", which is refused like /usr and
    // /usr/local.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/opt/varnel/bin/varnel-desktop", "/opt/varnel"},
        {"/home/zed/.local/opt/varnel/bin/varnel-desktop", "/home/zed/.local/opt/varnel"},
        {"/usr/bin/varnel-desktop", std::nullopt},
        {"/usr/local/bin/varnel-desktop", std::nullopt},
        {"/bin/varnel-desktop", std::nullopt},
        {"/home/zed/varnel/build/src/varnel-desktop", std::nullopt},
        {"bin/varnel-desktop", std::nullopt},
    };
    for (const auto& [executable, app] : cases) {
        EXPECT_EQ(r::app_folder_of(executable), app) << executable;
    }
}
