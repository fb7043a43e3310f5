/*
 * Runs small shell scripts as the on-device helper program and checks how its output, exit status
 * and time limit become an answer or a typed error. Each test writes a script into a temporary
 * directory and drives the helper's coroutine to its end on an event loop of its own. The plain
 * run returns the error itself, while the answer wrapper gives an optional and logs failures,
 * which the fixture collects through a log sink.
 */
#include "common/log.hpp"
#include "common/process.hpp"
#include "server/text/helper.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace asio = boost::asio;
using varnel_server::text::helper::HelperError;
using Kind = HelperError::Kind;

namespace {

// The sink writes the collected lines and the tests read them, so both sides take the same mutex.
class HelperRunner : public ::testing::Test {
protected:
    void SetUp() override {
        varnel::process::ignore_sigpipe(); // as the server does
        varnel::log::install(varnel::log::Filter::at(varnel::log::Level::info),
                             [this](varnel::log::Level, std::string_view line) {
                                 std::lock_guard lock(mutex_);
                                 lines_.emplace_back(line);
                             });
    }
    // The sink installed in SetUp holds a pointer to this fixture. Installing the log again
    // without it keeps later lines from being written into a destroyed object.
    void TearDown() override { varnel::log::install(varnel::log::Filter::at(varnel::log::Level::info)); }

    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = dir_.path() / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. Running a script that is still open for writing can fail.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // The loop returns once the coroutine has no work left, so the future is ready when it is
    // read. An exception thrown inside the coroutine surfaces from get().
    template <typename T> T run(asio::awaitable<T> work) {
        asio::io_context io;
        auto result = asio::co_spawn(io, std::move(work), asio::use_future);
        io.run();
        return result.get();
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    varnel_test::TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace

TEST_F(HelperRunner, AnswerIsReturnedExactly) {
    const auto path = script("echo", "cat; printf ' done\\n'");
    EXPECT_EQ(run(varnel_server::text::helper::answer(path, "title me")),
              std::optional<std::string>("title me done\n"));
    EXPECT_TRUE(lines().empty());
}

TEST_F(HelperRunner, Failures) {
    struct Case {
        std::string name, body;
        Kind kind;
        std::string text_end;
    };
    const Case cases[] = {
        {"nomodel", "exit 2", Kind::no_model, ": no on-device model"},
        {"fails", "exit 1", Kind::failed, " failed (exit status: 1)"},
        {"killed", "kill -9 $$", Kind::failed, " failed (signal: 9)"},
        {"huge", "head -c 2000000 /dev/zero; sleep 30", Kind::too_large, " answered more than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        const auto path = script(c.name, c.body);
        const auto started = std::chrono::steady_clock::now();
        const auto result = run(varnel_server::text::helper::run(path, "input"));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name;
        EXPECT_EQ(result.error().text(), path.string() + c.text_end);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
    }
    const auto missing = run(varnel_server::text::helper::run(dir_.path() / "absent", "x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::io);
    EXPECT_NE(missing.error().text().find("No such file or directory"), std::string::npos)
        << missing.error().text();
}

// Exit status 2 means that no model is present, which is an expected state and stays out of the
// log. Other failures leave one line, as exit status 3 does here.
TEST_F(HelperRunner, AnswerLogsEveryFailureButNoModel) {
    EXPECT_FALSE(run(varnel_server::text::helper::answer(script("nomodel", "exit 2"), "x")));
    EXPECT_TRUE(lines().empty());
    const auto path = script("fails", "exit 3");
    EXPECT_FALSE(run(varnel_server::text::helper::answer(path, "x")));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find(" ERROR [helper] " + path.string() + " failed (exit status: 3)\n"),
              std::string::npos);
}

TEST_F(HelperRunner, TimeLimitKillsTheProgram) {
    const auto pid_file = dir_.path() / "pid";
    // With exec, the sleep takes over the shell's process id, so the number in the file names the
    // very process that has to be gone afterwards.
    const auto path = script("slow", "echo $$ > " + pid_file.string() + "; exec sleep 60");
    const auto result =
        run(varnel_server::text::helper::run_within(path, "x", std::chrono::milliseconds(500)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::timed_out);
    // The text is checked on an error built by hand with a 30 s limit, as the run above used half
    // a second.
    EXPECT_EQ(varnel_server::text::helper::HelperError({Kind::timed_out, path, {}, std::chrono::seconds(30)})
                  .text(),
              path.string() + " timed out after 30s");
    const pid_t pid = std::stoi(varnel_test::read_file(pid_file));
    // Signal 0 only asks whether the process exists. A killed child that has not been waited for
    // would still count, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the helper is still running";
}

TEST_F(HelperRunner, UnreadInputAndInvalidUtf8) {
    // At 4 MiB the input is larger than a pipe holds, so the write can't finish before the script
    // exits without reading. The broken pipe must not spoil the answer, and SetUp ignores SIGPIPE
    // so that it doesn't end the test process.
    const std::string big(4 * 1024 * 1024, 'x');
    EXPECT_EQ(run(varnel_server::text::helper::run(script("ignores", "printf ok"), big)).value(), "ok");
    // The script prints the byte 0xFF between two letters. It can't occur in UTF-8, so it is
    // replaced by U+FFFD and the answer is still accepted.
    EXPECT_EQ(run(varnel_server::text::helper::run(script("bytes", "printf 'a\\377b'"), "")).value(),
              "a\ufffdb");
}
