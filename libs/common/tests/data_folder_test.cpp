/*
 * Runs server_data_folder over a table of environments and home folders and compares the folder it
 * picks. Variables come from a map through a lookup callback, so no case has to change the
 * environment of the test process.
 */
#include "common/data_folder.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

using varnel::data_folder::server_data_folder;

TEST(DataFolder, DataDirFirstThenAnAbsoluteXdgDataHomeThenTheHomeFolder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> home;
        std::optional<std::filesystem::path> folder;
    };
    // VARNEL_DATA_DIR is taken as it stands, even when relative like "here", while "varnel" is
    // appended to XDG_DATA_HOME. An empty variable counts as unset, and a relative XDG_DATA_HOME
    // falls back to the home folder.
    const Case cases[] = {
        {{}, "/home/u", "/home/u/.local/share/varnel"},
        {{{"XDG_DATA_HOME", "/xdg/data"}}, "/home/u", "/xdg/data/varnel"},
        {{{"XDG_DATA_HOME", "/xdg/data/"}}, "/home/u", "/xdg/data/varnel"},
        {{{"XDG_DATA_HOME", "relative/data"}}, "/home/u", "/home/u/.local/share/varnel"},
        {{{"XDG_DATA_HOME", ""}}, "/home/u", "/home/u/.local/share/varnel"},
        {{{"VARNEL_DATA_DIR", "/srv/varnel"}, {"XDG_DATA_HOME", "/xdg/data"}}, "/home/u", "/srv/varnel"},
        {{{"VARNEL_DATA_DIR", "here"}}, "/home/u", "here"},
        {{{"VARNEL_DATA_DIR", ""}, {"XDG_DATA_HOME", "/xdg/data"}}, "/home/u", "/xdg/data/varnel"},
        {{}, std::nullopt, std::nullopt},
        {{{"XDG_DATA_HOME", "/xdg/data"}}, std::nullopt, "/xdg/data/varnel"},
        {{{"VARNEL_DATA_DIR", "/srv/varnel"}}, std::nullopt, "/srv/varnel"},
    };
    for (const auto& c : cases) {
        const auto folder = server_data_folder(
            [&](const char* name) -> std::optional<std::string> {
                const auto it = c.env.find(name);
                return it == c.env.end() ? std::nullopt : std::optional(it->second);
            },
            c.home);
        ASSERT_EQ(folder.has_value(), c.folder.has_value());
        // Presence was compared above, so value_or("") only lets the case without any folder pass
        // as two equal empty paths.
        EXPECT_EQ(folder.value_or("").lexically_normal(), c.folder.value_or("").lexically_normal())
            << (c.env.empty() ? "(none)" : c.env.begin()->first + "=" + c.env.begin()->second);
    }
}

} // namespace
