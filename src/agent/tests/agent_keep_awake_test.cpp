// The real `varnel-desktop --agent` keeping the computer awake through a fake logind on a private bus: the
// lock taken as the preferences ask at start, let go and taken again as they change, and let go when the
// agent is killed.

#include "tests/support/built_paths.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_logind.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

using varnel_test::ServerProcess;

class AgentKeepAwake : public ::testing::Test {
protected:
    std::unique_ptr<ServerProcess> start() {
        return std::make_unique<ServerProcess>(
            varnel_test::built::desktop_bin,
            ServerProcess::Env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"VARNEL_LAN_PORT", "0"},
                               {"VARNEL_URL", "http://127.0.0.1:9"},
                               {"DBUS_SYSTEM_BUS_ADDRESS", logind_.address()}},
            std::vector<std::string>{"--agent"});
    }

    // The preferences as the desktop app writes them: whole, then renamed into place.
    void prefer(std::string_view keep_awake) const {
        const auto folder = home_.path() / "config" / "Varnel";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::ofstream(folder / "preferences.json.new") << R"({"keep_awake":")" << keep_awake << R"("})";
        std::filesystem::rename(folder / "preferences.json.new", folder / "preferences.json");
    }

    varnel_test::TempDir home_;
    varnel_test::FakeLogind logind_;
};

TEST_F(AgentKeepAwake, TheLockFollowsThePreferenceAndEndsWithTheAgent) {
    prefer("always");
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("awake: keeping the computer awake (")) << agent->err();
    EXPECT_EQ(logind_.held(), 1);
    const auto calls = logind_.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].what, "sleep:idle");
    EXPECT_EQ(calls[0].who, "Varnel");
    EXPECT_EQ(calls[0].mode, "block");

    prefer("never"); // read at the next 2 s poll, and acted on at once
    ASSERT_TRUE(agent->wait_for_error("awake: letting the computer sleep (")) << agent->err();
    // The line is written before the lock is let go, and the bus sees the lock's end after that.
    EXPECT_TRUE(varnel_test::eventually([&] { return logind_.held() == 0; })) << agent->err();

    prefer("always");
    ASSERT_TRUE(varnel_test::eventually([&] { return logind_.held() == 1; }, std::chrono::seconds(20)))
        << agent->err();

    agent->kill_hard();
    EXPECT_TRUE(varnel_test::eventually([&] { return logind_.held() == 0; }));
    EXPECT_EQ(logind_.calls().size(), 2U);
}

} // namespace
