// The desktop side's folders by the XDG base-directory rules.

#include "platform/files/folders.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace platform = varnel_desktop::platform;

namespace {

TEST(Folders, FollowTheXdgVariablesElseTheHomeFolder) {
    // Fixed for the whole test, so the fallback paths are known whoever runs it.
    const varnel_test::ScopedEnv home("HOME", "/home/ann");
    struct Case {
        std::optional<std::string> config;
        std::optional<std::string> state;
        const char* app;
        const char* logs;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "/home/ann/.config/Varnel", "/home/ann/.local/state/Varnel/logs"},
        {"/xdg/config", "/xdg/state", "/xdg/config/Varnel", "/xdg/state/Varnel/logs"},
        // Empty or relative values count as unset.
        {"", "relative/state", "/home/ann/.config/Varnel", "/home/ann/.local/state/Varnel/logs"},
    };
    for (const auto& c : cases) {
        // Set anew in each round and restored at its end, so no case sees the values of the one
        // before.
        const varnel_test::ScopedEnv config("XDG_CONFIG_HOME", c.config);
        const varnel_test::ScopedEnv state("XDG_STATE_HOME", c.state);
        EXPECT_EQ(platform::files::app_folder(), std::filesystem::path(c.app));
        // Logs follow the state variable and the app folder the config one, so each case checks
        // the two independently.
        EXPECT_EQ(platform::files::log_folder(), std::filesystem::path(c.logs));
    }
}

TEST(Folders, WithoutHomeTheAccountsHomeFolderServes) {
    const varnel_test::ScopedEnv home("HOME", std::nullopt);
    // Has to be unset as well, since a value here would be used before the home folder and hide
    // what is tested.
    const varnel_test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const auto folder = platform::files::home_folder();
    // The account's folder isn't known beforehand, so the test asks only that there is one, that
    // it is absolute and that the app folder is built on it.
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_EQ(platform::files::app_folder(), *folder / ".config" / "Varnel");
}

} // namespace
