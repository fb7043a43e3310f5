// Private folders and files: modes, whole replacement, and the old file left as it was on every failure.

#include "prefs/private_file.hpp"
#include "tests/support/file_modes.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace prefs = varnel_desktop::prefs;
namespace fs = std::filesystem;
using varnel_test::mode_of;

namespace {

// The unnamed stream is destroyed at the end of the statement, so the text is flushed and the file
// closed before the caller goes on. Parent folders are not made: the folder must exist already.
void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
}

class PrivateFiles : public testing::Test {
protected:
    // Declared first because members are initialised in declaration order and `folder_`, `file_`
    // and `temporary_` are each built from the one before.
    varnel_test::TempDir dir_;
    fs::path folder_ = dir_.path() / "config" / "Varnel";
    fs::path file_ = folder_ / "preferences.json";
    fs::path temporary_ = folder_ / "preferences.json.tmp";
};

TEST_F(PrivateFiles, AFolderIsMadeOrSetPrivate) {
    ASSERT_TRUE(prefs::private_dir(folder_));
    EXPECT_EQ(mode_of(folder_), 0700u);
    ::chmod(folder_.c_str(), 0755);
    // The second call meets an existing folder with mode 0755, so it has to narrow the mode and
    // not merely accept the folder.
    ASSERT_TRUE(prefs::private_dir(folder_));
    EXPECT_EQ(mode_of(folder_), 0700u);

    write(dir_.path() / "plain", "x");
    const auto refused = prefs::private_dir(dir_.path() / "plain");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::file_exists);
}

TEST_F(PrivateFiles, AFileIsReplacedWholeWithMode0600InAPrivateFolder) {
    ASSERT_TRUE(prefs::write_private(file_, "first"));
    // File and folder are both widened here, so the 0600 and 0700 checked below can only come from
    // the second write.
    fs::permissions(file_, fs::perms(0644));
    ::chmod(folder_.c_str(), 0755);
    const auto old_umask = ::umask(0077);
    ASSERT_TRUE(prefs::write_private(file_, "second"));
    ::umask(old_umask);
    EXPECT_EQ(varnel_test::read_file(file_), "second");
    EXPECT_EQ(mode_of(file_), 0600u);
    EXPECT_EQ(mode_of(folder_), 0700u);
    EXPECT_FALSE(fs::exists(temporary_));
}

TEST_F(PrivateFiles, OnFailureTheOldFileStaysAsItWas) {
    ASSERT_TRUE(prefs::write_private(file_, "old"));
    const fs::path elsewhere = dir_.path() / "elsewhere";
    write(elsewhere, "not ours");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::errc error;
    };
    // Both cases block the temporary name before any text is written: opening a directory for
    // writing gives EISDIR, and a link that may not be followed gives ELOOP.
    const Case cases[] = {
        {"the temporary file can't be created", [&] { fs::create_directory(temporary_); },
         std::errc::is_a_directory},
        {"the temporary name is a symbolic link", [&] { fs::create_symlink(elsewhere, temporary_); },
         std::errc::too_many_symbolic_link_levels},
    };
    for (const auto& c : cases) {
        c.arrange();
        const auto written = prefs::write_private(file_, "new");
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error(), c.error) << c.what;
        EXPECT_EQ(varnel_test::read_file(file_), "old") << c.what;
        // Clears the name for the next case. `fs::remove` takes away an empty directory or the
        // link itself, never the link's target, so `elsewhere` is still there for the last check.
        fs::remove(temporary_);
    }
    EXPECT_EQ(varnel_test::read_file(elsewhere), "not ours") << "nothing is written through a link";
}

TEST_F(PrivateFiles, AFailedRenameLeavesTheTemporaryFileAndTheTarget) {
    // A directory that is not empty stands at the target's name, so a plain file can't be renamed
    // over it. The write gets as far as the rename, which is why the temporary file holds the full
    // new text.
    fs::create_directories(file_ / "inside");
    const auto written = prefs::write_private(file_, "new");
    ASSERT_FALSE(written);
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
    EXPECT_EQ(varnel_test::read_file(temporary_), "new");
    EXPECT_EQ(mode_of(temporary_), 0600u);
}

TEST_F(PrivateFiles, TheLeftoverOfAnUnfinishedWriteIsRemovedAndTheFileKept) {
    ASSERT_TRUE(prefs::write_private(file_, "kept"));
    write(temporary_, "half");
    const fs::path other = folder_ / "notes.tmp";
    write(other, "someone else's");
    prefs::remove_leftover(file_);
    EXPECT_FALSE(fs::exists(temporary_));
    EXPECT_EQ(varnel_test::read_file(file_), "kept");
    EXPECT_TRUE(fs::exists(other)) << "only the file's own temporary file goes";
    // Passes by returning normally with no temporary file left to remove.
    prefs::remove_leftover(file_); // none there: nothing to do
}

} // namespace
