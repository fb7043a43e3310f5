// The real `varnel-desktop --agent` and the server it supervises, started as the login item in an empty home
// folder under umask 000: every folder they make is 0700 and every file 0600, the XDG folders included. A
// link or another user's folder in the place of one of theirs is refused and nothing is put in it; what a
// killed agent left of its atomic writes is gone at the next start.

#include "control_client.hpp"
#include "supervision_fixture.hpp"
#include "tests/support/file_modes.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using agent_test::ControlClient;
using varnel_test::eventually;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
namespace fs = std::filesystem;
using varnel_test::Umask;
using namespace std::chrono_literals;

struct stat status_of(const fs::path& path) {
    struct stat found {};
    ::lstat(path.c_str(), &found);
    return found;
}

bool empty_folder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::is_empty(folder);
}

class AgentFiles : public ::testing::Test {
protected:
    // The agent as the session starts it, with nothing but the home folder to go by. With a port it
    // supervises a server of its own there; without, the server's address is one it leaves alone.
    std::unique_ptr<ServerProcess> start(std::optional<std::uint16_t> port = std::nullopt) const {
        return std::make_unique<ServerProcess>(
            bundle_.exe(),
            ServerProcess::Env{{"HOME", home().string()},
                               {"PATH", agent_test::fakes.string() + ":/usr/bin:/bin"},
                               {"FAKE_SYSTEMCTL_LOG", (dir_.path() / "systemctl.log").string()},
                               {"VARNEL_LAN_PORT", "0"},
                               {"VARNEL_URL", port ? fmt::format("http://127.0.0.1:{}", *port)
                                                   : std::string("https://127.0.0.1:9")},
                               {"VARNEL_DESTINATION", "echo"}},
            std::vector<std::string>{"--agent", "--login-item"});
    }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path app_folder() const { return home() / ".config" / "Varnel"; }
    fs::path log_folder() const { return home() / ".local" / "state" / "Varnel" / "logs"; }
    fs::path data_folder() const { return home() / ".local" / "share" / "varnel"; }
    std::string agent_log() const { return varnel_test::read_file(log_folder() / "agent.log"); }

    agent_test::CopiedAppFolder bundle_;
    TempDir dir_;
};

TEST_F(AgentFiles, UnderUmask000EveryFolderMadeIs0700AndEveryFile0600) {
    fs::create_directory(home());
    ::chmod(home().c_str(), 0755);
    const std::uint16_t port = agent_test::free_port();
    std::unique_ptr<ServerProcess> agent;
    {
        const Umask open(0);
        agent = start(port);
    }
    ASSERT_TRUE(eventually([&] { return agent_log().find("agent: listening on") != std::string::npos; }, 30s))
        << agent->err() << agent_log();
    ASSERT_TRUE(eventually([&] { return varnel_test::read_file(data_folder() / "token").size() == 65; }, 60s))
        << agent_log();
    ASSERT_TRUE(eventually([&] { return fs::exists(data_folder() / "varnel.db-wal"); }, 60s)) << agent_log();
    ControlClient client(app_folder() / "agent.sock");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.write("{\"Remove\":\"no such device\"}\n")); // writes relay.json
    ASSERT_TRUE(eventually([&] { return fs::exists(app_folder() / "relay.json"); })) << agent_log();

    std::vector<std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(home())) {
        const fs::path& path = entry.path();
        const struct stat found = status_of(path);
        const auto mode = found.st_mode & 07777;
        seen.push_back(fs::relative(path, home()).string());
        if (S_ISDIR(found.st_mode)) {
            EXPECT_EQ(mode, 0700u) << path;
        } else if (path.extension() == ".log") {
            // The log files are the log writer's: it opens and rotates them, and its own tests hold it.
        } else {
            EXPECT_TRUE(S_ISREG(found.st_mode) || S_ISSOCK(found.st_mode)) << path;
            EXPECT_EQ(mode, 0600u) << path;
        }
    }
    std::cout << "made under umask 000: " << fmt::format("{}", fmt::join(seen, ", ")) << "\n";
    for (const fs::path& made : {home() / ".config", home() / ".local" / "state", home() / ".local" / "share",
                                 log_folder(), data_folder() / "audio", app_folder() / "agent.sock"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(made))) << made << " was expected to be made";
    }
    EXPECT_EQ(status_of(home()).st_mode & 07777, 0755u) << "the home folder is not the programs'";

    ASSERT_TRUE(client.write("\"Quit\"\n"));
    EXPECT_EQ(agent->wait_exit(30s), 0) << agent_log();
}

TEST_F(AgentFiles, ALinkOrAnotherUsersFolderInPlaceOfOneOfOursIsRefused) {
    const bool root = ::geteuid() == 0;
    const fs::path elsewhere = dir_.path() / "elsewhere";
    struct Case {
        const char* what;
        bool needs_root;
        std::function<void()> arrange;
        std::string said;    // what the agent says, on its standard error
        fs::path kept_empty; // where nothing may be put
        bool keeps_running;  // without its log the agent goes on; without its folder it ends
    };
    const auto give_away = [](const fs::path& folder) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);
        ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
    };
    const Case cases[] = {
        {"a link in place of the logs folder", false,
         [&] {
             fs::create_directories(log_folder().parent_path());
             fs::create_directory_symlink(elsewhere, log_folder());
         },
         fmt::format("agent: can't log to {}: is a symbolic link, not a folder of its own",
                     log_folder().string()),
         elsewhere, true},
        {"another user's logs folder", true, [&] { give_away(log_folder()); },
         fmt::format("agent: can't log to {}: belongs to another user", log_folder().string()), log_folder(),
         true},
        {"another user's app folder", true, [&] { give_away(app_folder()); },
         fmt::format("agent: can't listen on {}: {}: belongs to another user",
                     (app_folder() / "agent.sock").string(), app_folder().string()),
         app_folder(), false},
    };
    for (const auto& c : cases) {
        if (c.needs_root && !root) {
            std::cout << "skipped (" << c.what
                      << "): giving a folder to another user needs root; this runs as uid " << ::geteuid()
                      << "\n";
            continue;
        }
        fs::remove_all(home());
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        ::chmod(elsewhere.c_str(), 0777);
        c.arrange();
        const auto agent = start();
        // Where the agent can't log, it says so on its standard error; elsewhere in its log.
        const auto said = [&] { return agent->err() + agent_log(); };
        ASSERT_TRUE(eventually([&] { return said().find(c.said) != std::string::npos; }, 30s))
            << c.what << "\n"
            << said();
        if (c.keeps_running) {
            ASSERT_TRUE(agent->wait_for_error("agent: listening on", 30s)) << c.what << "\n" << said();
            ControlClient client(app_folder() / "agent.sock");
            ASSERT_TRUE(client.write("\"Quit\"\n")) << c.what;
        }
        EXPECT_EQ(agent->wait_exit(30s), 0) << c.what << "\n" << said();
        EXPECT_TRUE(empty_folder(c.kept_empty)) << c.what << ": something was put in " << c.kept_empty;
    }
    if (!root) {
        GTEST_SKIP() << "the cases of another user's folder need root; this runs as uid " << ::geteuid();
    }
}

TEST_F(AgentFiles, WhatAKilledAgentLeftOfItsWritesIsRemovedAtTheStart) {
    fs::create_directories(app_folder());
    for (const char* name : {"relay.json", "server-stopped-by-quit"}) {
        std::ofstream(app_folder() / fmt::format("{}.tmp", name)) << "half written";
    }
    std::ofstream(app_folder() / "relay.json") << R"({"devices":[],"pendingRevokes":["kept"]})";
    const auto agent = start();
    ASSERT_TRUE(eventually([&] { return agent_log().find("agent: listening on") != std::string::npos; }, 30s))
        << agent->err() << agent_log();
    EXPECT_FALSE(fs::exists(app_folder() / "relay.json.tmp"));
    EXPECT_FALSE(fs::exists(app_folder() / "server-stopped-by-quit.tmp"));
    EXPECT_NE(varnel_test::read_file(app_folder() / "relay.json").find("kept"), std::string::npos);
    ControlClient client(app_folder() / "agent.sock");
    ASSERT_TRUE(client.write("\"Quit\"\n"));
    EXPECT_EQ(agent->wait_exit(30s), 0) << agent_log();
}

} // namespace
