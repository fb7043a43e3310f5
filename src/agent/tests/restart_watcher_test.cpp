// The restart watcher's reading of the program file, step by step: the test plays the sleeps between reads
// and changes the file as a replacement would, and sees when the watcher restarts.

#include "agent/update/watcher.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace update = varnel_desktop::agent::update;

// Ends a watch that would go on forever.
struct Enough {};

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
}

// Puts a new file at the path, as an install does: written beside it, then renamed over it.
void replace(const fs::path& file, const std::string& text) {
    write_file(file.string() + ".new", text);
    fs::rename(file.string() + ".new", file);
}

struct Run {
    int restart_after = -1; // the read after which the watcher restarted; -1: it didn't
    int completeness_checks = 0;
};

// Watches `program` for at most `reads` reads; before read i, `step(i)` acts on the file.
Run watch(
    const fs::path& program, int reads, const std::function<void(int)>& step,
    const std::function<bool(int)>& complete = [](int) { return true; }) {
    Run run;
    int read = 0;
    const update::WatchSettings settings{
        .program = program,
        .interval = std::chrono::milliseconds(5000),
        .complete =
            [&](const fs::path&) {
                ++run.completeness_checks;
                return complete(read);
            },
        .restart = [&](const fs::path&) { run.restart_after = read; },
        .sleep =
            [&](std::chrono::milliseconds pause) {
                EXPECT_EQ(pause, std::chrono::milliseconds(5000));
                if (++read > reads) {
                    throw Enough{};
                }
                step(read);
            },
    };
    try {
        update::watch(settings);
    } catch (const Enough&) {
    }
    return run;
}

class RestartWatcher : public ::testing::Test {
protected:
    varnel_test::TempDir dir;
    fs::path program = dir.path() / "varnel-desktop";

    void SetUp() override { write_file(program, "the running program"); }
};

TEST_F(RestartWatcher, AReplacementThatStaysTwoReadsRestartsOnce) {
    const auto run = watch(program, 10, [&](int read) {
        if (read == 3) {
            replace(program, "the new program");
        }
    });
    EXPECT_EQ(run.restart_after, 4) << "seen at read 3, settled at read 4";
    EXPECT_EQ(run.completeness_checks, 1);
}

TEST_F(RestartWatcher, AFileStillBeingWrittenSettlesOnlyOnceItStopsChanging) {
    const auto run = watch(program, 12, [&](int read) {
        if (read >= 2 && read <= 6) {
            replace(program, "part " + std::to_string(read)); // another file at every read
        }
    });
    EXPECT_EQ(run.restart_after, 7);
}

TEST_F(RestartWatcher, AnIncompleteFolderIsAskedAgainAtEveryReadUntilItIsWhole) {
    const auto run = watch(
        program, 12,
        [&](int read) {
            if (read == 1) {
                replace(program, "the new program");
            }
        },
        [](int read) { return read >= 5; });
    EXPECT_EQ(run.restart_after, 5);
    EXPECT_EQ(run.completeness_checks, 4) << "reads 2, 3, 4 and 5";
}

TEST_F(RestartWatcher, OnlyTheModificationTimeChangingCountsAsAReplacement) {
    const auto run = watch(program, 10, [&](int read) {
        if (read == 2) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
        }
    });
    EXPECT_EQ(run.restart_after, 3);
}

TEST_F(RestartWatcher, ADeletedProgramOrAnUnchangedOneNeverRestarts) {
    const auto unchanged = watch(program, 10, [](int) {});
    EXPECT_EQ(unchanged.restart_after, -1);
    const auto deleted = watch(program, 10, [&](int read) {
        if (read == 2) {
            fs::remove(program);
        }
    });
    EXPECT_EQ(deleted.restart_after, -1);
    EXPECT_EQ(deleted.completeness_checks, 0);
}

TEST_F(RestartWatcher, AProgramThatCantBeExaminedAtTheStartIsNotWatched) {
    fs::remove(program);
    const auto run = watch(program, 3, [](int) { ADD_FAILURE() << "no read was made"; });
    EXPECT_EQ(run.restart_after, -1);
}

} // namespace
