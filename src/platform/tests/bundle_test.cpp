// Whether a program runs from its app folder: `<app>/bin/varnel-desktop` with the speech helper, a program
// that may be run, at `<app>/libexec/varnel/varnel-stt`.

#include "platform/bundle.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace bundle = varnel_desktop::platform::bundle;
namespace fs = std::filesystem;

namespace {

// Missing folders are made on the way, so a layout can name its files in any order. The mode is
// set after writing and replaces the whole permission set, which makes the result independent of
// the umask.
void write_file(const fs::path& path, fs::perms mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, mode);
}

// The owner's read, write and execute bits; the other constant lacks only the execute bit, so the
// two differ in just what the tests are about.
constexpr fs::perms runnable = fs::perms::owner_all;
constexpr fs::perms readable = fs::perms::owner_read | fs::perms::owner_write;

// The app folder `<at>` with its program and speech helper as installed; answers the program's path.
fs::path app_folder(const fs::path& at) {
    write_file(at / "bin" / "varnel-desktop", runnable);
    write_file(at / "libexec" / "varnel" / "varnel-stt", runnable);
    return at / "bin" / "varnel-desktop";
}

TEST(AppFolder, IsTheProgramInBinWithARunnableSpeechHelperInLibexec) {
    // Most layouts start from a complete app folder and then change one thing, so a wrong answer
    // points at the one condition that was broken.
    struct Case {
        const char* name;
        // Lays out the tree in the folder given; answers the program's path to test.
        std::function<fs::path(const fs::path&)> layout;
        bool in_app_folder;
    };
    const Case cases[] = {
        {"the installed layout", [](const fs::path& d) { return app_folder(d / "varnel"); }, true},
        {"a distribution's /usr",
         [](const fs::path& d) {
             // Other programs in the shared bin and libexec folders must not stand in the way.
             write_file(d / "usr" / "libexec" / "varnel" / "varnel-title", runnable);
             write_file(d / "usr" / "bin" / "other-program", runnable);
             return app_folder(d / "usr");
         },
         true},
        {"a program beside bin, not in it",
         [](const fs::path& d) {
             // The complete app beside it shows that a valid helper nearby isn't enough: the
             // program itself has to be in bin.
             app_folder(d / "app");
             write_file(d / "app" / "varnel-desktop", runnable);
             return d / "app" / "varnel-desktop";
         },
         false},
        {"a program in another folder than bin",
         [](const fs::path& d) {
             app_folder(d / "app");
             // From sbin, the parent's libexec holds the right helper, so only the folder's name
             // can tell this case from the installed one.
             write_file(d / "app" / "sbin" / "varnel-desktop", runnable);
             return d / "app" / "sbin" / "varnel-desktop";
         },
         false},
        {"another program in bin",
         [](const fs::path& d) {
             app_folder(d / "app");
             // Folder and helper are both right here; the program's file name alone decides.
             write_file(d / "app" / "bin" / "varnel", runnable);
             return d / "app" / "bin" / "varnel";
         },
         false},
        {"no speech helper, only the others",
         [](const fs::path& d) {
             const auto program = app_folder(d / "app");
             fs::remove(d / "app" / "libexec" / "varnel" / "varnel-stt");
             // One of the other helpers stays in the folder, so the answer can't come from the
             // folder merely existing or holding some program.
             write_file(d / "app" / "libexec" / "varnel" / "varnel-title", runnable);
             return program;
         },
         false},
        {"a speech helper that may not be run",
         [](const fs::path& d) {
             const auto program = app_folder(d / "app");
             // The helper is still there but has lost its execute bit, so a test for existence
             // alone would wrongly pass.
             fs::permissions(d / "app" / "libexec" / "varnel" / "varnel-stt", readable);
             return program;
         },
         false},
        {"a folder named varnel-stt",
         [](const fs::path& d) {
             const auto program = app_folder(d / "app");
             fs::remove(d / "app" / "libexec" / "varnel" / "varnel-stt");
             // Folders usually carry execute bits as well, so a permission test without a test for
             // a regular file would accept this one.
             fs::create_directories(d / "app" / "libexec" / "varnel" / "varnel-stt");
             return program;
         },
         false},
        {"the helpers in lib, not libexec",
         [](const fs::path& d) {
             const auto program = app_folder(d / "app");
             // The whole tree is moved, helper and permissions intact; only the name of the folder
             // is wrong.
             fs::rename(d / "app" / "libexec", d / "app" / "lib");
             return program;
         },
         false},
        {"a link to a runnable speech helper",
         [](const fs::path& d) {
             const auto program = app_folder(d / "app");
             write_file(d / "elsewhere" / "stt", runnable);
             fs::remove(d / "app" / "libexec" / "varnel" / "varnel-stt");
             // The link is followed: its target has another name and lies outside the app, and
             // only what it is and whether it may be run count.
             fs::create_symlink(d / "elsewhere" / "stt", d / "app" / "libexec" / "varnel" / "varnel-stt");
             return program;
         },
         true},
        {"a link to nothing",
         [](const fs::path& d) {
             const auto program = app_folder(d / "app");
             fs::remove(d / "app" / "libexec" / "varnel" / "varnel-stt");
             // A link can be made without its target existing; following it finds no file, so
             // there is no helper.
             fs::create_symlink(d / "gone", d / "app" / "libexec" / "varnel" / "varnel-stt");
             return program;
         },
         false},
        {"a link to a folder",
         [](const fs::path& d) {
             const auto program = app_folder(d / "app");
             fs::remove(d / "app" / "libexec" / "varnel" / "varnel-stt");
             fs::create_directories(d / "folder");
             // Following this link does find something, but a folder, which is no more a helper
             // than a folder at the place itself.
             fs::create_symlink(d / "folder", d / "app" / "libexec" / "varnel" / "varnel-stt");
             return program;
         },
         false},
        {"the program reached through a linked app folder",
         [](const fs::path& d) {
             app_folder(d / "app");
             fs::create_directory_symlink(d / "app", d / "linked");
             // The path is handed over unresolved, through "linked", and its parent's libexec is
             // reached through the same link.
             return d / "linked" / "bin" / "varnel-desktop";
         },
         true},
        {"an earlier build's Varnel.app layout",
         [](const fs::path& d) {
             const auto contents = d / "Varnel.app" / "Contents";
             // Both programs may be run here, but neither lies in the bin and libexec folders that
             // the check looks for.
             write_file(contents / "MacOS" / "varnel-desktop", runnable);
             write_file(contents / "Helpers" / "varnel-stt", runnable);
             return contents / "MacOS" / "varnel-desktop";
         },
         false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no file of an earlier layout can help or spoil a
        // later one.
        varnel_test::TempDir dir;
        const auto program = c.layout(dir.path());
        EXPECT_EQ(bundle::in_app_folder(program), c.in_app_folder) << c.name;
    }
}

TEST(AppFolder, HelpersAreInLibexecOfTheProgramsFolderParent) {
    // Two steps up from the program, then down: "/opt/varnel/bin/varnel-desktop" gives
    // "/opt/varnel" and from there "libexec/varnel". The answer doesn't depend on these files
    // being installed.
    EXPECT_EQ(bundle::helpers_of("/opt/varnel/bin/varnel-desktop"), fs::path("/opt/varnel/libexec/varnel"));
    EXPECT_EQ(bundle::helpers_of("/usr/bin/varnel-desktop"), fs::path("/usr/libexec/varnel"));
}

TEST(AppFolder, TheRunningTestProgramIsInNone) {
    const auto running = bundle::executable();
    // Has to stop the test on failure, since the next line dereferences the value.
    ASSERT_TRUE(running);
    EXPECT_EQ(running->filename(), "platform_tests");
    EXPECT_FALSE(bundle::bundled()) << "a test program runs from no app folder";
}

} // namespace
