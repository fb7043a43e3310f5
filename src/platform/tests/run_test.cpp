// The tool runner: both outputs collected whole, a non-zero exit still an answer, start failures and
// time-outs as error texts, and a tool that outlives its time-out killed.

#include "platform/processes/run.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/server_process.hpp"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace platform = varnel_desktop::platform;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path fakes = varnel_test::built::platform_fakes;

platform::processes::Command shell(std::string script) {
    return {"/bin/sh", {"-c", std::move(script)}};
}

TEST(Run, GivesTheOutputsAndTheStatusOfTheTool) {
    struct Case {
        std::string script;
        std::string out;
        std::string err;
        std::optional<int> code;
    };
    const Case cases[] = {
        {"printf 'out'; printf 'err' >&2", "out", "err", 0},
        {"echo failing >&2; exit 3", "", "failing\n", 3},
        // Standard input is the null device: a reader of it ends at once.
        {"cat; echo done", "done\n", "", 0},
        {"kill -9 $$", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto output = platform::processes::run(shell(c.script), 60s);
        ASSERT_TRUE(output) << c.script << ": " << output.error();
        EXPECT_EQ(output->out, c.out) << c.script;
        EXPECT_EQ(output->err, c.err) << c.script;
        EXPECT_EQ(output->exit_code(), c.code) << c.script;
        EXPECT_EQ(output->success(), c.code == 0) << c.script;
    }
}

TEST(Run, DrainsBothOutputsWhileWaiting) {
    // More than a pipe holds on both streams: a runner that waits before reading never sees the tool end.
    const auto output =
        platform::processes::run(shell("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"), 60s);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->out.size(), 300000u);
    EXPECT_EQ(output->err.size(), 200000u);
    EXPECT_TRUE(output->success());
}

TEST(Run, AToolThatCannotStartIsAnError) {
    varnel_test::TempDir dir;
    const auto output = platform::processes::run({dir.path() / "missing", {}}, 60s);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(),
              "couldn't run " + (dir.path() / "missing").string() + ": No such file or directory");
}

TEST(Run, KillsAToolThatOutlivesItsTimeOutAndNamesWholeSeconds) {
    varnel_test::TempDir dir;
    const auto pid_file = dir.path() / "pid";
    const auto program = fakes / "sleepy-tool";
    const auto output = platform::processes::run({program, {pid_file.string()}}, 2500ms);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error(), program.string() + " took longer than 2 s");
    const std::string pid_text = varnel_test::read_file(pid_file);
    ASSERT_FALSE(pid_text.empty());
    // Killed and reaped: no such process is left.
    EXPECT_EQ(::kill(std::stoi(pid_text), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

} // namespace
