// The agent client with the real `varnel-desktop --agent`, in a home folder of the test's own: it starts an
// agent when none runs and leaves no zombie behind, shows the agent's state, starts another agent after the
// first was killed and delivers what was asked meanwhile; Quit Completely ends the agent, whose full quit
// stops the server job and leaves the marker, and the restore at the next app start brings the job back.

#include "agent/client/quit_completely.hpp"
#include "agent/client/quit_restore.hpp"
#include "agent/control/connect.hpp"
#include "client_fixture.hpp"
#include "jobs_double.hpp"
#include "platform/session/services.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>

namespace {

using namespace agent_test;
namespace client = varnel_desktop::agent::client;
namespace services = varnel_desktop::platform::session::services;
using varnel_desktop::relay::Command;
using varnel_desktop::relay::Pairing;
using varnel_desktop::relay::RelayState;
using varnel_desktop::relay::Status;

const std::filesystem::path fakes = varnel_test::built::platform_fakes;

bool is_off(const RelayState& state) {
    return std::holds_alternative<Status::Off>(state.status.value);
}

// The process on the other end of a connection to the socket.
std::optional<pid_t> agent_pid(const std::filesystem::path& socket) {
    const auto connection = varnel_desktop::agent::control::connect_to_agent(socket);
    if (!connection) {
        return std::nullopt;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(connection->get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return std::nullopt;
    }
    return peer.pid;
}

// The parent's id in `/proc/{pid}/stat`; none once the process is gone entirely (a zombie still has one).
std::optional<pid_t> parent_of(pid_t pid) {
    const std::string stat = varnel_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(after_name + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

bool gone_entirely(pid_t pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

class AgentClientWithTheAgent : public testing::Test {
protected:
    ~AgentClientWithTheAgent() override {
        // Whatever the test left running goes with it.
        if (const auto pid = agent_pid(socket_)) {
            ::kill(*pid, SIGKILL);
        }
    }

    client::Settings settings() {
        client::Settings s;
        s.socket_path = [this] { return std::optional(socket_); };
        s.jobs = &jobs_; // no agent job runs: the program is started
        s.flags = &flags_;
        s.executable = []() -> std::expected<std::filesystem::path, std::string> {
            return varnel_test::built::desktop_bin;
        };
        s.log_folder = [this] { return std::optional(logs_); };
        s.environment = environment();
        s.stale_cleanup = [] {};
        return s;
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> entries = {
            "HOME=" + home_.path().string(),
            "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
            "XDG_STATE_HOME=" + (home_.path() / "state").string(),
            "VARNEL_LAN_PORT=0",
            "VARNEL_URL=http://127.0.0.1:9",
            "PATH=" + fakes.string() + ":/usr/bin:/bin",
            "FAKE_SYSTEMCTL_LOG=" + systemctl_log_.string(),
            "FAKE_SYSTEMCTL_STATE=" + running_units_.string(),
            "FAKE_SYSTEMCTL_ACTIVE=varnel-server.service",
            "FAKE_SYSTEMCTL_KNOWN=varnel-server.service",
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                entries.push_back(std::string(name) + "=" + value);
            }
        }
        return entries;
    }

    varnel_test::TempDir home_;
    std::filesystem::path folder_ = home_.path() / "config" / "Varnel";
    std::filesystem::path socket_ = folder_ / "agent.sock";
    std::filesystem::path logs_ = home_.path() / "state" / "Varnel" / "logs";
    std::filesystem::path systemctl_log_ = home_.path() / "systemctl-calls";
    std::filesystem::path running_units_ = home_.path() / "running-units";
    JobsDouble jobs_;
    client::Flags flags_;
    States states_;
};

TEST_F(AgentClientWithTheAgent, StartsAnAgentAndAnotherAfterItWasKilledDeliveringWhatWasAskedMeanwhile) {
    client::Client link(states_.callback(), settings());
    ASSERT_TRUE(states_.wait_for(is_off)) << varnel_test::read_file(logs_ / "agent.log");
    const auto first = agent_pid(socket_);
    ASSERT_TRUE(first);
    // Detached: the agent is not the app's child, so the app never has a zombie to reap.
    EXPECT_NE(parent_of(*first), ::getpid());
    EXPECT_EQ(count(varnel_test::read_file(logs_ / "agent.log"), "agent: listening on"), 1U);

    const std::size_t seen = states_.size();
    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return gone_entirely(*first); })) << "left as a zombie";
    link.command(Command{Command::StartPairing{}});

    // The next agent takes the command: with the home listener off it can't pair, and says so.
    const auto failed = states_.wait_for(
        [](const RelayState& state) { return std::holds_alternative<Pairing::Failed>(state.pairing.value); },
        seen);
    ASSERT_TRUE(failed) << varnel_test::read_file(logs_ / "agent.log");
    const auto second = agent_pid(socket_);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(count(varnel_test::read_file(logs_ / "agent.log"), "agent: listening on"), 2U)
        << "the log is appended to";
    EXPECT_TRUE(jobs_.calls().size() >= 6U) << "the agent jobs were asked before each start";
}

TEST_F(AgentClientWithTheAgent, QuitCompletelyEndsTheAgentAndTheNextStartBringsTheServerJobBack) {
    client::Client link(states_.callback(), settings());
    ASSERT_TRUE(states_.wait_for(is_off)) << varnel_test::read_file(logs_ / "agent.log");
    const auto agent = agent_pid(socket_);
    ASSERT_TRUE(agent);

    EXPECT_EQ(client::quit_agent(flags_, socket_), std::nullopt);
    ASSERT_TRUE(eventually([&] { return gone_entirely(*agent); }));
    EXPECT_FALSE(std::filesystem::exists(socket_));
    const auto marker = folder_ / "server-stopped-by-quit";
    EXPECT_EQ(varnel_test::read_file(marker), "varnel-server.service");
    const std::string log = varnel_test::read_file(logs_ / "agent.log");
    EXPECT_LT(log.find("agent: quitting completely"),
              log.find("agent: stopping varnel-server.service through systemd"))
        << log;
    EXPECT_NE(log.find("agent: quit\n"), std::string::npos) << log;
    EXPECT_NE(varnel_test::read_file(systemctl_log_).find("--user stop varnel-server.service"),
              std::string::npos);
    // The client starts no agent after that: its thread ends.
    ASSERT_TRUE(eventually([&] { return link.ended(); }));
    EXPECT_FALSE(agent_pid(socket_));

    // The app's next start, with the same service manager.
    const varnel_test::ScopedEnv calls("FAKE_SYSTEMCTL_LOG", systemctl_log_.string());
    const varnel_test::ScopedEnv running("FAKE_SYSTEMCTL_STATE", running_units_.string());
    const varnel_test::ScopedEnv known("FAKE_SYSTEMCTL_KNOWN", "varnel-server.service");
    const auto units = home_.path() / "units";
    std::filesystem::create_directories(units);
    std::ofstream(units / "varnel-server.service") << "[Service]\n";
    services::SystemdJobs jobs({fakes / "systemctl", units, std::chrono::seconds(60)});
    EXPECT_FALSE(jobs.loaded("mac.varnel.server"));
    const auto restored = varnel_desktop::agent::client::quit::restore(jobs, marker);
    EXPECT_TRUE(restored.marker_found);
    EXPECT_TRUE(restored.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(jobs.loaded("mac.varnel.server"));
}

} // namespace
