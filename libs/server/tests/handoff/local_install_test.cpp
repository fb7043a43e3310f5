// Whether T3 Code looks installed on this computer: which folders are looked in, what counts as a desktop
// entry or a program there, and the one suggestion that a find gives.

#include "server/handoff/targets/local_install.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace varnel_server::handoff::targets;

// Every test builds real folders, files and links under the fixture's temporary folder and hands
// them to the code as a Places value. The outcome therefore does not depend on what is installed
// on the computer that runs the tests.
class LocalInstall : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) {
        const fs::path path = dir_.path() / name;
        fs::create_directories(path);
        return path;
    }

    static void write(const fs::path& path, fs::perms perms) {
        // The stream is a temporary, so the file is closed by the end of this statement. The
        // permissions are set afterwards and replace the mode, which lets a test ask for a
        // read-only file and keeps the umask out of the result.
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms);
    }

    varnel_test::TempDir dir_;
};

TEST_F(LocalInstall, FoldersFollowTheXdgRulesAndOnlyAbsolutePathEntries) {
    // The path value splits into /usr/bin, bin, an empty entry, ./x, /opt/t3/bin and a last empty
    // entry. Two of them are absolute and stay, in their order. The same rule drops "relative" and
    // the empty entry from xdg_data_dirs.
    const Environment set{.xdg_data_home = "/data/home",
                          .xdg_data_dirs = "/one:relative::/two",
                          .path = "/usr/bin:bin::./x:/opt/t3/bin:",
                          .home = "/home/me"};
    const Places found = places(set);
    EXPECT_EQ(found.application_folders,
              (std::vector<fs::path>{"/data/home/applications", "/one/applications", "/two/applications"}));
    EXPECT_EQ(found.command_folders, (std::vector<fs::path>{"/usr/bin", "/opt/t3/bin"}));

    // With just a home folder given, both XDG values fall back to their standard defaults, while a
    // missing PATH has no default and yields no command folders.
    const Places defaults = places(Environment{.home = "/home/me"});
    EXPECT_EQ(defaults.application_folders,
              (std::vector<fs::path>{"/home/me/.local/share/applications", "/usr/local/share/applications",
                                     "/usr/share/applications"}));
    EXPECT_TRUE(defaults.command_folders.empty());

    // A relative XDG_DATA_HOME is ignored, as is the home folder when it cannot be found.
    EXPECT_EQ(places(Environment{.xdg_data_home = "data", .xdg_data_dirs = "/d"}).application_folders,
              std::vector<fs::path>{"/d/applications"});
    EXPECT_EQ(places(Environment{.xdg_data_dirs = "/d"}).application_folders,
              std::vector<fs::path>{"/d/applications"});
}

TEST_F(LocalInstall, AProgramIsAnExecutableRegularFileLinksFollowed) {
    const fs::path bin = folder("bin");
    const Places places{.application_folders = {}, .command_folders = {bin}};
    EXPECT_TRUE(local_suggestions(places).empty());

    // Three names that would count are present, and each must fail for a reason of its own, so a
    // check for mere existence would not pass here.
    write(bin / "t3", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(bin / "t3-code");
    fs::create_symlink(bin / "missing", bin / "t3-code-link");
    EXPECT_FALSE(t3_installed(places)) << "no execute bit, a directory, a dangling link";

    // Adding to the mode turns 0600 into 0601. The owner, who runs the test, still has no execute
    // bit, so the check looks at the mode bits and not at whether this user may run the file.
    fs::permissions(bin / "t3", fs::perms::others_exec, fs::perm_options::add);
    EXPECT_TRUE(t3_installed(places)) << "any execute bit will do";

    // A separate folder is needed because bin already holds a t3 that counts. The link's name is
    // what matches; the target's own name, t3-real, would not have to.
    const fs::path other = folder("other");
    const fs::path target = folder("elsewhere") / "t3-real";
    write(target, fs::perms::owner_all);
    fs::create_symlink(target, other / "t3-code");
    EXPECT_TRUE(t3_installed(Places{.application_folders = {}, .command_folders = {other}}));
}

TEST_F(LocalInstall, ADesktopEntryIsFoundAndSeveralInstallationsGiveOneSuggestion) {
    const fs::path user = folder("user/applications");
    const fs::path system = folder("system/applications");
    const fs::path bin = folder("bin");
    const Places places{.application_folders = {user, system}, .command_folders = {bin}};

    fs::create_directory(user / "t3-code.desktop");
    write(system / "T3 Code.desktop", fs::perms::owner_read);
    EXPECT_FALSE(t3_installed(places)) << "a folder of that name, an entry of another name";

    // Now three finds exist at once, spread over both application folders and the command folder.
    // They must still collapse into one suggestion.
    write(system / "t3code.desktop", fs::perms::owner_read);
    write(user / "t3-code-beta.desktop", fs::perms::owner_read);
    write(bin / "t3", fs::perms::owner_all);
    const auto suggestions = local_suggestions(places);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions.front(), local_t3());
    EXPECT_EQ(suggestions.front().id, "local-t3");
    EXPECT_EQ(suggestions.front().name, "T3 on this computer");
}

TEST_F(LocalInstall, AnUnreadableFolderHoldsNothing) {
    const fs::path locked = folder("locked");
    write(locked / "t3", fs::perms::owner_all);
    fs::permissions(locked, fs::perms::none);
    const bool readable = fs::exists(locked / "t3"); // the superuser reads it all the same
    EXPECT_EQ(t3_installed(Places{.application_folders = {locked}, .command_folders = {locked}}), readable);
    // An ordinary user cannot delete the file inside a folder without permissions, so access is
    // given back before the temporary folder goes away.
    fs::permissions(locked, fs::perms::owner_all);
    // A folder that does not exist is treated as empty, not as an error.
    EXPECT_FALSE(t3_installed(Places{.application_folders = {dir_.path() / "absent"},
                                     .command_folders = {dir_.path() / "absent"}}));
}

} // namespace
