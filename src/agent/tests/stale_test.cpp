// Stale processes: which executables count as an install, which processes are stopped (those running the
// install's path but no longer its file, and the app folder's own `node`), which never are (the current file,
// another path, another user, the caller, a process already gone), and how: TERM, then KILL after the grace.

#include "agent/server/stale.hpp"
#include "app_folder.hpp"
#include "tests/support/fake_http.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace stale = varnel_desktop::agent::server::stale;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path sleep_program = std::filesystem::canonical("/bin/sleep");

// A child of the test that sleeps long, optionally with TERM ignored (the ignoring survives exec), run as
// another user when `user` is given. Killed and reaped at the end; `ended_by` tells the signal that ended it.
struct SleeperOptions {
    bool ignore_term = false;
    std::optional<uid_t> user{};
};

class Sleeper {
public:
    explicit Sleeper(const std::filesystem::path& program, SleeperOptions options = {}) {
        std::string path = program.string();
        std::string seconds = "600";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            if (options.ignore_term) {
                ::signal(SIGTERM, SIG_IGN);
            }
            if (options.user && (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0)) {
                ::_exit(126);
            }
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        wait_until_running(program);
    }
    ~Sleeper() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (status_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return false;
        }
        return true;
    }
    // The signal that ended it, once it has ended (waited for); 0 when it exited by itself.
    int ended_by() {
        reap();
        return WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
    }
    void end() {
        ::kill(pid_, SIGKILL);
        reap();
    }

private:
    void reap() {
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
    }
    // Until the child has left the test program for its own (or ended trying).
    void wait_until_running(const std::filesystem::path& program) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            const auto link = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid_), ec);
            if (!ec && link.string().starts_with(program.string())) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "the child never ran " << program;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

class Lines {
public:
    stale::LogLine sink() {
        return [this](std::string_view line) {
            const std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> all() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(Installs, AreProgramsOfAnAppFolderMadeCanonical) {
    agent_test::CopiedAppFolder app(sleep_program);
    EXPECT_TRUE(stale::in_app(app.exe()));
    const auto install = stale::Install::at(app.exe());
    ASSERT_TRUE(install);
    EXPECT_EQ(install->exe(), std::filesystem::canonical(app.exe()));

    // The launcher link in the user's `bin` names the app folder's program.
    const auto link = app.folder() / "local-bin" / "varnel-desktop";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(app.exe(), link);
    const auto linked = stale::Install::at(link);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->exe(), install->exe());

    EXPECT_FALSE(stale::Install::at(sleep_program));
    EXPECT_FALSE(stale::Install::at(app.folder() / "missing" / "bin" / "varnel-desktop"));
    EXPECT_FALSE(stale::in_app("/opt/Varnel.app/Contents/MacOS/varnel-desktop"));
    // The test program itself runs from the build folder, not from an app folder.
    EXPECT_FALSE(stale::Install::current());
}

class StaleProcesses : public testing::Test {
protected:
    StaleProcesses() {
        // Another user must be able to run the app's program for the test of other users' processes.
        std::filesystem::permissions(app_.folder(), std::filesystem::perms(0755));
    }

    std::string stopping_line(pid_t pid, const std::filesystem::path& exe) const {
        return fmt::format("server: pid {} runs {} from before an update; stopping it", pid, exe.string());
    }

    agent_test::CopiedAppFolder app_{sleep_program};
    std::filesystem::path exe_ = std::filesystem::canonical(app_.exe());
    stale::Install install_ = *stale::Install::at(app_.exe());
    Lines lines_;
};

TEST_F(StaleProcesses, OnlyACopyRunningAReplacedFileIsStoppedAndNothingElseIsTouched) {
    Sleeper before_update(exe_);
    std::optional<Sleeper> other_user;
    if (::getuid() == 0) {
        other_user.emplace(exe_, SleeperOptions{.user = 65534});
    }
    EXPECT_EQ(install_.stop_stale({before_update.pid()}, "server", {10min, lines_.sink()}), 0U);
    EXPECT_TRUE(before_update.running());

    app_.replace_with_copy_of(sleep_program);
    Sleeper after_update(exe_); // runs the file that is there now

    agent_test::CopiedAppFolder elsewhere(sleep_program);
    Sleeper other_path(std::filesystem::canonical(elsewhere.exe()));
    elsewhere.replace_with_copy_of(sleep_program); // replaced too, but it is another install

    Sleeper gone(sleep_program);
    const pid_t gone_pid = gone.pid();
    gone.end();

    std::vector<pid_t> listed = {::getpid(), after_update.pid(), other_path.pid(), gone_pid,
                                 before_update.pid()};
    if (other_user) {
        // Another user's copy from before the update: the same path and the replaced file, but not ours.
        listed.insert(listed.begin(), other_user->pid());
    }
    // A long grace: the copy ends at the termination signal, so nothing waits for the kill.
    EXPECT_EQ(install_.stop_stale(listed, "server", {10min, lines_.sink()}), 1U);
    EXPECT_EQ(lines_.all(), std::vector<std::string>{stopping_line(before_update.pid(), exe_)});
    EXPECT_EQ(before_update.ended_by(), SIGTERM);
    EXPECT_TRUE(after_update.running());
    EXPECT_TRUE(other_path.running());
    if (other_user) {
        EXPECT_TRUE(other_user->running());
    }
}

TEST_F(StaleProcesses, ACopyThatIgnoresTheTerminationSignalIsKilledAfterTheGracePeriod) {
    Sleeper stubborn(exe_, {.ignore_term = true});
    app_.replace_with_copy_of(sleep_program);
    const auto grace = 300ms;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(install_.stop_stale({stubborn.pid()}, "app", {grace, lines_.sink()}), 1U);
    EXPECT_GE(std::chrono::steady_clock::now() - began, grace);
    EXPECT_EQ(stubborn.ended_by(), SIGKILL);
    EXPECT_EQ(lines_.all(),
              std::vector<std::string>{fmt::format("app: pid {} runs {} from before an update; stopping it",
                                                   stubborn.pid(), exe_.string())});
}

TEST_F(StaleProcesses, TheAppFoldersOwnNodeIsStale) {
    const auto node = std::filesystem::canonical(app_.helpers()) / "node";
    std::filesystem::copy_file(sleep_program, node);
    Sleeper helper(node);
    EXPECT_EQ(install_.stop_stale({helper.pid()}, "server", {10min, lines_.sink()}), 1U);
    EXPECT_EQ(helper.ended_by(), SIGTERM);
    EXPECT_EQ(lines_.all(), std::vector<std::string>{stopping_line(helper.pid(), node)});
}

TEST(StaleLookups, FindAgentsByCommandLineAndListenersByPort) {
    // A shell whose command line ends in "varnel-desktop --agent" (its $0 and $1).
    varnel_test::ServerProcess agent("/bin/sh", {},
                                     {"-c", "while :; do sleep 1; done", "varnel-desktop", "--agent"});
    const auto found = [&] {
        const auto agents = stale::agents();
        return std::ranges::find(agents, agent.pid()) != agents.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!found() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(found());

    varnel_test::FakeHttp listener;
    EXPECT_EQ(stale::listeners(listener.port()), std::vector<pid_t>{::getpid()});
}

} // namespace
