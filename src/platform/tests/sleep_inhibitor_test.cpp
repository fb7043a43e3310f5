// The sleep inhibitor against a fake logind on a private bus, and against the fake `systemd-inhibit` when no
// logind answers: what each is asked, that the lock is held while the object lives and let go when it goes.

#include "platform/session/sleep_inhibitor.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_logind.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>

namespace {

namespace platform = varnel_desktop::platform;

constexpr std::string_view why = "Keeping the computer reachable for your watch and iPhone";

class SleepInhibitorTest : public ::testing::Test {
protected:
    std::filesystem::path tool_log() const { return logs_.path() / "inhibit.log"; }
    bool tool_holds() const { return std::filesystem::exists(tool_log().string() + ".held"); }
    std::string tool_calls() const {
        return std::filesystem::exists(tool_log()) ? varnel_test::read_file(tool_log()) : std::string();
    }

    // A bus where no logind answers, and the fake tool.
    platform::session::InhibitSettings without_logind() const {
        return {.bus_address = "unix:path=" + (logs_.path() / "no-bus").string(),
                .tool = std::filesystem::path(varnel_test::built::platform_fakes) / "systemd-inhibit",
                .time_out = std::chrono::seconds(30)};
    }

    varnel_test::TempDir logs_;
    varnel_test::ScopedEnv log_env_{"FAKE_INHIBIT_LOG", tool_log().string()};
};

TEST_F(SleepInhibitorTest, LogindHoldsTheLockUntilTheInhibitorGoes) {
    const varnel_test::FakeLogind logind;
    std::optional<platform::session::SleepInhibitor> moved;
    {
        auto held = platform::session::SleepInhibitor::take(
            {.bus_address = logind.address(), .tool = std::nullopt, .time_out = std::chrono::seconds(30)},
            why);
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(held->through(), "logind");
        const auto calls = logind.calls();
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].what, "sleep:idle");
        EXPECT_EQ(calls[0].who, "Varnel");
        EXPECT_EQ(calls[0].why, why);
        EXPECT_EQ(calls[0].mode, "block");
        EXPECT_EQ(logind.held(), 1);

        // Moved, it is still the one lock: the object moved from lets go of nothing.
        moved.emplace(std::move(*held));
    }
    EXPECT_EQ(logind.held(), 1);
    moved.reset();
    // The bus and the fake's own sending side let go of their copies of the descriptor in their own time.
    EXPECT_TRUE(varnel_test::eventually([&] { return logind.held() == 0; }));
    EXPECT_TRUE(tool_calls().empty()); // logind answered: the tool is never run
}

TEST_F(SleepInhibitorTest, WithoutLogindTheToolHoldsTheLockWhileTheInhibitorLives) {
    {
        auto held = platform::session::SleepInhibitor::take(without_logind(), why);
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(held->through(), "systemd-inhibit");
        EXPECT_TRUE(tool_holds());
        EXPECT_EQ(tool_calls(), "--what=sleep:idle --who=Varnel --why=" + std::string(why) +
                                    " --mode=block /bin/sh -c echo held; exec cat >/dev/null\n");
    }
    EXPECT_TRUE(varnel_test::eventually([&] { return !tool_holds(); }));
}

TEST_F(SleepInhibitorTest, WhenNeitherGivesALockTheFailureNamesBoth) {
    const varnel_test::FakeLogind refusing(true);
    const varnel_test::ScopedEnv refuse("FAKE_INHIBIT_MODE", "refuse");
    auto settings = without_logind();
    settings.bus_address = refusing.address();

    const auto held = platform::session::SleepInhibitor::take(settings, why);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "logind: Permission denied; systemd-inhibit: Failed to inhibit: Access denied");
    EXPECT_EQ(refusing.held(), 0);
    EXPECT_FALSE(tool_holds());
}

TEST_F(SleepInhibitorTest, AToolThatCantBeRunIsNamed) {
    auto settings = without_logind();
    settings.tool = logs_.path() / "no-such-tool";

    const auto held = platform::session::SleepInhibitor::take(settings, why);
    ASSERT_FALSE(held);
    EXPECT_TRUE(held.error().starts_with("logind: ")) << held.error();
    EXPECT_NE(held.error().find("; systemd-inhibit: couldn't run " + settings.tool->string() + ": "),
              std::string::npos)
        << held.error();
}

} // namespace
