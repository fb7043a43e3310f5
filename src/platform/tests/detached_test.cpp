// A program started detached: not the starter's child, its input the null device, its output where it was
// told, nothing else of the starter's open in it, no signal left ignored; a program that can't be run says
// why.

#include "platform/processes/detached.hpp"
#include "tests/support/server_process.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

namespace platform = varnel_desktop::platform;
using namespace std::chrono_literals;

TEST(Detached, RunsApartFromItsStarterWithOnlyTheStandardDescriptors) {
    varnel_test::TempDir dir;
    const auto out_path = dir.path() / "out";
    // Close-on-exec, so the program can have this file only as the output it was given, not as a
    // stray descriptor too.
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    const int inherited = ::open("/dev/null", O_RDONLY); // without close-on-exec: still not the program's
    ASSERT_GE(inherited, 0);
    // An ignored signal stays ignored across exec, so the program would inherit this unless the
    // start resets it.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    // $$ is the shell itself; /proc/self would show the descriptors of ls or the signals of grep.
    // After -c and the script, "sh" becomes $0 and "--agent" $1. The closing "done" marks the
    // output as complete.
    const std::string script = "readlink /proc/self/fd/0; ls /proc/$$/fd; grep SigIgn /proc/$$/status; "
                               "echo parent $PPID; echo \"$1 $NAME\"; echo done";
    const auto started = platform::processes::start_detached(
        {"/bin/sh", {"-c", script, "sh", "--agent"}, {"NAME=value"}, out});
    ::signal(SIGPIPE, previous);
    ::close(out);
    ASSERT_TRUE(started) << started.error();
    std::string said;
    // The program is no child to wait for, so its output file is polled, for 3000 times 10 ms or
    // about 30 seconds at most.
    for (int i = 0; i < 3000 && said.find("done\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        said = varnel_test::read_file(out_path);
    }
    ::close(inherited);
    EXPECT_NE(said.find("/dev/null\n0\n1\n2\n"), std::string::npos) << said;
    // The mask has one bit per signal; an ignored SIGPIPE, number 13, would show as 1000 at its
    // end.
    EXPECT_NE(said.find("SigIgn:\t0000000000000000\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("parent " + std::to_string(::getpid()) + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("--agent value\n"), std::string::npos) << said;
}

TEST(Detached, AProgramThatCantBeRunGivesTheSystemsReason) {
    varnel_test::TempDir dir;
    const auto not_runnable = dir.path() / "plain";
    std::ofstream(not_runnable) << "text";
    struct Case {
        std::filesystem::path program;
        std::string error;
    };
    // The second file exists but was written without execute permission, so the two cases fail for
    // different reasons. Both have to be reported by the start itself, with the system's text and
    // nothing added.
    const Case cases[] = {{dir.path() / "missing", "No such file or directory"},
                          {not_runnable, "Permission denied"}};
    for (const auto& c : cases) {
        const auto started = platform::processes::start_detached({c.program, {}, {}, STDERR_FILENO});
        ASSERT_FALSE(started) << c.program;
        EXPECT_EQ(started.error(), c.error) << c.program;
    }
}

} // namespace
