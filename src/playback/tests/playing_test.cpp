// A recording played from its private file: who may read the file, that every way out (the player stopped,
// the player ended by itself, a player that can't start, a file that can't be made) leaves nothing behind,
// and that the player is reaped.

#include "playback/playing.hpp"
#include "tests/support/server_process.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace playback = varnel_desktop::playback;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A fake player that copies the file it is given to `copy`, writes its path to `heard`, then does `then`.
void add_player(const fs::path& bin, const fs::path& heard, const fs::path& copy, const std::string& then) {
    fs::create_directories(bin);
    const fs::path file = bin / "pw-play";
    // The copy is made before the path is written, so once the line can be read in `heard`, the
    // copy is complete.
    std::ofstream(file) << "#!/bin/sh\ncp \"$1\" '" << copy.string() << "'\necho \"$1\" > '" << heard.string()
                        << "'\n"
                        << then << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

// Gives the line without its line break, or an empty text after at least 30 s.
std::string wait_for_line(const fs::path& file) {
    for (int i = 0; i < 3000; ++i) {
        const std::string text = varnel_test::read_file(file);
        if (text.ends_with('\n')) {
            return text.substr(0, text.size() - 1);
        }
        std::this_thread::sleep_for(10ms);
    }
    return "";
}

// The playback started, as the screen holds it: absent once it is let go.
std::optional<playback::Playing> started(std::string_view wav, const playback::Where& where) {
    auto playing = playback::Playing::start(wav, where);
    // This doesn't end the test, so callers have to assert the result before they use it.
    EXPECT_TRUE(playing) << (playing ? "" : playing.error());
    return playing ? std::optional<playback::Playing>(std::move(*playing)) : std::nullopt;
}

mode_t mode_of(const fs::path& path) {
    // The mask drops the file type and keeps the permission bits. A path that can't be read gives
    // 0, which matches neither expected mode.
    struct stat seen {};
    return ::stat(path.c_str(), &seen) == 0 ? seen.st_mode & 07777 : 0;
}

class PlayingTest : public ::testing::Test {
protected:
    // The fake goes by the first name in the list. Its folder and its logs lie outside `tmp`, so
    // whatever is found in `tmp` comes from a playback.
    playback::Where where(const std::string& then) {
        add_player(dir_.path() / "bin", heard_, copy_, then);
        fs::create_directories(dir_.path() / "tmp");
        return {dir_.path() / "tmp", {{"pw-play", "paplay", "aplay"}, (dir_.path() / "bin").string()}};
    }
    // Needs `where` to have run, since asking about a folder that doesn't exist throws.
    bool tmp_empty() const { return fs::is_empty(dir_.path() / "tmp"); }

    varnel_test::TempDir dir_;
    fs::path heard_ = dir_.path() / "heard";
    fs::path copy_ = dir_.path() / "copy.wav";
};

TEST_F(PlayingTest, ThePlayerGetsAPrivateFileThatGoesWithThePlayerWhenStopped) {
    // The length is given because the text holds zero bytes and would otherwise end after "RIFF".
    // The 12 + 5000 bytes must reach the player unchanged.
    const std::string wav = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(5000, '\x7f');
    auto playing = started(wav, where("exec sleep 600"));
    ASSERT_TRUE(playing);
    const fs::path file = wait_for_line(heard_);
    EXPECT_EQ(file, playing->path());
    EXPECT_TRUE(file.filename().string().starts_with("varnel-"));
    // 11 characters around 32 hex digits: 43 in all.
    EXPECT_EQ(file.filename().string().size(), std::string("varnel-.wav").size() + 32);
    EXPECT_EQ(file.parent_path().parent_path(), dir_.path() / "tmp");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(varnel_test::read_file(copy_), wav);
    EXPECT_FALSE(playing->ended());

    // Returns only when the player has ended and the file is removed, so the folder can be checked
    // at once.
    playing.reset();
    EXPECT_TRUE(tmp_empty()) << "the file and its folder are gone";
}

TEST_F(PlayingTest, APlayerThatEndsBySelfIsSeenToEndAndReaped) {
    auto playing = started("sound", where("exit 0"));
    ASSERT_TRUE(playing);
    bool ended = false;
    // Asks for at least 30 s before giving up. The file stays after the player's end, until the
    // playback is let go.
    for (int i = 0; i < 3000 && !ended; ++i) {
        ended = playing->ended();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(ended);
    playing.reset();
    EXPECT_TRUE(tmp_empty());
}

// Both fakes write to the same `heard` and `copy` files, so the test compares the paths the
// playbacks report.
TEST_F(PlayingTest, TwoPlaybacksHaveFilesOfTheirOwn) {
    const playback::Where place = where("exec sleep 600");
    auto first = started("one", place);
    auto second = started("two", place);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
    EXPECT_NE(first->path().parent_path(), second->path().parent_path());
    first.reset();
    EXPECT_TRUE(fs::exists(second->path()));
}

TEST_F(PlayingTest, WhatCantStartLeavesNothingBehind) {
    playback::Where place = where("exit 0");
    // The audio is written before a player is looked for, so the empty folder afterwards shows
    // that the file was removed again.
    place.players.search_path = (dir_.path() / "nowhere").string();
    const auto unplayed = playback::Playing::start("sound", place);
    ASSERT_FALSE(unplayed);
    EXPECT_EQ(unplayed.error(), "no sound player found (pw-play, paplay or aplay)");
    EXPECT_TRUE(tmp_empty());

    // There is still no player to be found, but making the folder fails first, so the error is the
    // system's.
    place.parent = dir_.path() / "missing";
    const auto unwritten = playback::Playing::start("sound", place);
    ASSERT_FALSE(unwritten);
    EXPECT_EQ(unwritten.error(), "No such file or directory");
}

} // namespace
