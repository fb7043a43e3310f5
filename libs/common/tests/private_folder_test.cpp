// Private folders: 0700 for every folder made whatever the umask, folders already there left alone, and a
// link or another user's folder refused with a text that says which.

#include "common/private_folder.hpp"
#include "tests/support/file_modes.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files = varnel::files;
namespace fs = std::filesystem;
using varnel_test::mode_of;
using varnel_test::Umask;

namespace {

class PrivateFolder : public testing::Test {
protected:
    // Must stay the first member: home_ and folder_ are built from its path, and members are
    // initialised in the order they are declared.
    varnel_test::TempDir dir_;
    fs::path home_ = dir_.path() / "home";
    fs::path folder_ = home_ / ".local" / "state" / "Varnel" / "logs";
};

TEST_F(PrivateFolder, EveryFolderMadeIs0700WhateverTheUmask) {
    // 0277 is the hard case: 0700 under it becomes 0500, and without the owner's write bit an
    // ordinary user could not make the next folder inside.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        // Each mask starts from an empty home, or the later rounds would only find the folders of
        // the first. The chmod afterwards makes home's mode independent of the umask the test was
        // started with.
        fs::remove_all(home_);
        fs::create_directory(home_);
        ::chmod(home_.c_str(), 0755);
        {
            // The block keeps the mask to this one call, away from the set-up of the next round.
            const Umask umask(mask);
            ASSERT_TRUE(files::private_folder(folder_)) << mask;
        }
        for (const auto& made :
             {home_ / ".local", home_ / ".local" / "state", folder_.parent_path(), folder_}) {
            EXPECT_EQ(mode_of(made), 0700u) << made << " under umask " << mask;
        }
        EXPECT_EQ(mode_of(home_), 0755u) << "a folder that was there is left as it is";
    }
}

TEST_F(PrivateFolder, AnExistingFolderIsSetTo0700AndItsParentsLeftAlone) {
    // Both modes are then set by hand. Only the last folder may be tightened, from 0777 to 0700;
    // its parent has to stay at 0755.
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0777);
    ::chmod(folder_.parent_path().c_str(), 0755);
    ASSERT_TRUE(files::private_folder(folder_));
    EXPECT_EQ(mode_of(folder_), 0700u);
    EXPECT_EQ(mode_of(folder_.parent_path()), 0755u);
}

TEST_F(PrivateFolder, ALinkOrAPlainFileInThePlaceOfTheFolderIsRefused) {
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0777);
    // Only the parents are made, because the link itself takes the folder's name.
    fs::create_directories(folder_.parent_path());
    fs::create_directory_symlink(elsewhere, folder_);

    const auto linked = files::private_folder(folder_);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), files::Refusal::link);
    EXPECT_EQ(linked.error().message(), "is a symbolic link, not a folder of its own");
    EXPECT_EQ(mode_of(elsewhere), 0777u) << "the link's target is not touched";

    // Removes the link and not its target, so that the next line creates a plain file under that
    // name.
    fs::remove(folder_);
    std::ofstream(folder_) << "x";
    const auto plain = files::private_folder(folder_);
    ASSERT_FALSE(plain);
    // A plain file is reported with the system's own error condition, whereas the link has a
    // Refusal value.
    EXPECT_EQ(plain.error(), std::errc::file_exists);
}

TEST_F(PrivateFolder, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root; this runs as uid " << ::geteuid();
    }
    fs::create_directories(folder_);
    ::chmod(folder_.c_str(), 0777);
    ASSERT_EQ(::chown(folder_.c_str(), 54321, 54321), 0);

    // Root could change the mode of this folder, so an unchanged 0777 means the refusal left it
    // alone, and not that a chmod was denied.
    const auto refused = files::private_folder(folder_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), files::Refusal::other_owner);
    EXPECT_EQ(refused.error().message(), "belongs to another user");
    EXPECT_EQ(mode_of(folder_), 0777u) << "another user's folder is not changed";
}

TEST_F(PrivateFolder, MakeFoldersMakesOnlyWhatIsMissing) {
    fs::create_directories(home_);
    ::chmod(home_.c_str(), 0755);
    // A mask of 0 takes no bits away, so the 0700 found below must come from make_folders itself.
    const Umask umask(0);
    ASSERT_TRUE(files::make_folders(home_ / ".config" / "autostart"));
    EXPECT_EQ(mode_of(home_ / ".config"), 0700u);
    EXPECT_EQ(mode_of(home_ / ".config" / "autostart"), 0700u);
    EXPECT_EQ(mode_of(home_), 0755u);
    ::chmod((home_ / ".config").c_str(), 0755);
    // The second call finds both folders in place: it has to succeed and leave the 0755 just given
    // to .config.
    ASSERT_TRUE(files::make_folders(home_ / ".config" / "autostart"));
    EXPECT_EQ(mode_of(home_ / ".config"), 0755u) << "a shared folder that was there keeps its mode";
}

} // namespace
