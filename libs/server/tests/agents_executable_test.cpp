/*
 * Checks how an agent's program is looked up, in two steps: a PATH value and a home folder become
 * a list of folders, and that list is searched for an executable file. The search tests create
 * real files, folders and links in a temporary folder. The last test joins both steps while the
 * working folder itself holds a matching program.
 */
#include "server/agents/executable.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace agents = varnel_server::agents;
namespace fs = std::filesystem;

namespace {

class ExecutableSearch : public ::testing::Test {
protected:
    // A file under the temporary folder with these permissions.
    fs::path file(const std::string& relative, fs::perms perms) {
        const auto path = dir_.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        // Comes after the writing because some tests take away the owner's write permission. The
        // stream above is a temporary, so the file is already closed here.
        fs::permissions(path, perms);
        return path;
    }
    fs::path folder(const std::string& relative) {
        const auto path = dir_.path() / relative;
        fs::create_directories(path);
        return path;
    }

    varnel_test::TempDir dir_;
};

TEST(SearchFolders, OnlyAbsolutePathEntriesThenTheHomeFoldersThenUsrLocal) {
    struct Case {
        std::optional<std::string_view> path;
        fs::path home;
        std::vector<fs::path> folders;
    };
    // Empty and relative entries depend on the working folder and are left out, so
    // "/a::bin:./x:/b:" gives just /a and /b. A home that is empty or relative adds no folders,
    // and an unset PATH acts like an empty one.
    const Case cases[] = {
        {"/a:/b", "/home/u", {"/a", "/b", "/home/u/.local/bin", "/home/u/.cargo/bin", "/usr/local/bin"}},
        {"/a::bin:./x:/b:",
         "/home/u",
         {"/a", "/b", "/home/u/.local/bin", "/home/u/.cargo/bin", "/usr/local/bin"}},
        {"", "", {"/usr/local/bin"}},
        {std::nullopt, "/home/u", {"/home/u/.local/bin", "/home/u/.cargo/bin", "/usr/local/bin"}},
        {"/a", "relative/home", {"/a", "/usr/local/bin"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(agents::search_folders(c.path, c.home), c.folders) << c.path.value_or("(unset)");
    }
}

TEST_F(ExecutableSearch, TheFirstExecutableRegularFileWins) {
    const auto plain = file("one/claude", fs::perms::owner_read | fs::perms::owner_write);
    folder("two/claude"); // a folder of that name
    // The execute bit for others is enough, even though the owner has none, so this file wins over
    // the later one in "four".
    const auto by_others = file("three/claude", fs::perms::owner_read | fs::perms::others_exec);
    file("four/claude", fs::perms::owner_all);
    // The first three are passed over without an error: a folder that doesn't exist, a file
    // without an execute bit, and a folder bearing the program's name.
    const std::vector<fs::path> folders = {dir_.path() / "missing", plain.parent_path(), dir_.path() / "two",
                                           by_others.parent_path(), dir_.path() / "four"};
    EXPECT_EQ(agents::find_in(folders, "claude"), by_others);
    EXPECT_EQ(agents::find_in(folders, "codex"), std::nullopt);
}

TEST_F(ExecutableSearch, FollowsSymbolicLinksToTheirTarget) {
    const auto target = file("real/codex-1.0", fs::perms::owner_all);
    fs::create_directories(dir_.path() / "links");
    fs::create_symlink(target, dir_.path() / "links/codex");
    fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "links/claude");
    const std::vector<fs::path> folders = {dir_.path() / "links"};
    // The answer is the path of the link, not of its target. A link whose target doesn't exist
    // counts as not found.
    EXPECT_EQ(agents::find_in(folders, "codex"), dir_.path() / "links/codex");
    EXPECT_EQ(agents::find_in(folders, "claude"), std::nullopt);
}

TEST_F(ExecutableSearch, ARelativePathEntryNeverFindsTheWorkingFolder) {
    file("varnel-probe-agent", fs::perms::owner_all);
    const auto here = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked. The PATH ":.:" holds an empty entry, a dot and another empty entry, each of which
    // would mean this folder.
    fs::current_path(dir_.path());
    const auto found =
        agents::find_in(agents::search_folders(":.:", "/nonexistent-home"), "varnel-probe-agent");
    fs::current_path(here);
    EXPECT_EQ(found, std::nullopt);
}

} // namespace
