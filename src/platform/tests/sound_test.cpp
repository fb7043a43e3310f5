// Sound playback through the first player found, started without a shell and stopped with its handle.

#include "platform/sound.hpp"
#include "tests/support/server_process.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace platform = varnel_desktop::platform;
using namespace std::chrono_literals;

namespace {

// The stream is a temporary that closes at the end of its statement, so the script is complete
// before it becomes executable. Linux refuses to run a file that is still open for writing.
void add_tool(const std::filesystem::path& file, const std::string& script) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

// What the fake player wrote, once it has written a whole line.
std::string wait_for_line(const std::filesystem::path& file) {
    // Waits at least 20 s (2000 rounds of 10 ms), then gives an empty text, which fails the
    // caller's comparison instead of hanging the test.
    for (int i = 0; i < 2000; ++i) {
        const std::string text = varnel_test::read_file(file);
        if (text.ends_with('\n')) {
            return text;
        }
        std::this_thread::sleep_for(10ms);
    }
    return "";
}

TEST(FindPlayer, TakesTheFirstNameThatAnyFolderHolds) {
    varnel_test::TempDir dir;
    add_tool(dir.path() / "a" / "aplay", "");
    add_tool(dir.path() / "b" / "paplay", "");
    std::ofstream(dir.path() / "a" / "pw-play") << "not executable";
    const std::string search = (dir.path() / "a").string() + "::" + (dir.path() / "b").string();
    const std::vector<std::string> names = {"pw-play", "paplay", "aplay"};
    // The order of the names outranks that of the folders: `pw-play` in `a` isn't executable, so
    // `paplay` in `b` wins although `aplay` lies in the earlier folder.
    EXPECT_EQ(platform::find_player(names, search), dir.path() / "b" / "paplay");
    EXPECT_EQ(platform::find_player({"aplay"}, search), dir.path() / "a" / "aplay");
    EXPECT_EQ(platform::find_player(names, ""), std::nullopt);
}

TEST(PlayAudio, StartsThePlayerWithTheFilesAbsolutePathAndStopsItWithItsHandle) {
    varnel_test::TempDir dir;
    const auto heard = dir.path() / "heard";
    // The argument count in the line shows that the path arrives as one argument. `exec` makes the
    // sleep take over the shell's process, so stopping that one pid leaves no sleep behind.
    add_tool(dir.path() / "bin" / "paplay", "echo \"$#:$1\" > '" + heard.string() + "'\nexec sleep 600\n");
    const platform::Players players{{"pw-play", "paplay", "aplay"}, (dir.path() / "bin").string()};
    pid_t pid = -1;
    {
        // A bare name with a leading dash would look like an option to a player; the absolute path
        // starts with a slash.
        auto playing = platform::play_audio("-recording.wav", players);
        ASSERT_TRUE(playing) << playing.error();
        pid = playing->pid();
        const std::string line = wait_for_line(heard);
        EXPECT_EQ(line, "1:" + (std::filesystem::current_path() / "-recording.wav").string() + "\n");
        EXPECT_TRUE(playing->playing());
    }
    // Signal 0 only asks whether the process exists. A zombie would still be found, so ESRCH shows
    // that it was waited for.
    EXPECT_EQ(::kill(pid, 0), -1) << "stopped and reaped";
    EXPECT_EQ(errno, ESRCH);
}

TEST(PlayAudio, WithoutAPlayerSaysSo) {
    varnel_test::TempDir dir;
    const auto playing = platform::play_audio("x.wav", {{"pw-play", "paplay", "aplay"}, dir.path().string()});
    ASSERT_FALSE(playing);
    EXPECT_EQ(playing.error(), "no sound player found (pw-play, paplay or aplay)");
}

} // namespace
