// The real `varnel-desktop --agent` under a control client that writes commands far faster than the relay
// link takes them: the agent stops reading that client while the link's queue is full, so its memory stays
// flat, every command is still carried out in order, and the agent goes on answering.

#include "control_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using agent_test::ControlClient;
using varnel_test::eventually;
using varnel_test::ServerProcess;
using namespace std::chrono_literals;

// A field of /proc/{pid}/status in KiB ("VmHWM", "VmRSS"); 0 when it can't be read.
long status_kib(pid_t pid, std::string_view field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

// On a memory folder when there is one: each removal rewrites `relay.json`, and the flood should be bound
// by how fast the link works, not by how fast a disk flushes.
std::optional<std::string> memory_folder() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::optional<std::string>("/dev/shm")
                                                         : std::nullopt;
}

class AgentCommandFlood : public ::testing::Test {
protected:
    std::unique_ptr<ServerProcess> start() const {
        return std::make_unique<ServerProcess>(
            VARNEL_DESKTOP_BIN,
            ServerProcess::Env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"VARNEL_LAN_PORT", "0"},
                               {"VARNEL_URL", "http://127.0.0.1:9"},
                               // Freed memory is given back at once, so that the peak is what is held.
                               {"ASAN_OPTIONS", "quarantine_size_mb=0"}},
            std::vector<std::string>{"--agent"});
    }
    std::filesystem::path folder() const { return home_.path() / "config" / "Varnel"; }

    // The relay ids waiting to be revoked, in their order, from `relay.json`.
    std::vector<std::string> pending_revokes() const {
        const auto text = varnel_test::read_file(folder() / "relay.json");
        const auto top = nlohmann::json::parse(text, nullptr, false);
        if (!top.is_object() || !top.contains("pendingRevokes")) {
            return {};
        }
        return top["pendingRevokes"].get<std::vector<std::string>>();
    }

    varnel_test::ScopedEnv tmpdir_{"TMPDIR", memory_folder()};
    varnel_test::TempDir home_;
};

TEST_F(AgentCommandFlood, AClientFasterThanTheRelayLinkIsHeldBackAndEveryCommandIsCarriedOutInOrder) {
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("agent: listening on")) << agent->err();
    ControlClient flooder(folder() / "agent.sock");
    ASSERT_TRUE(flooder.connected());
    ASSERT_TRUE(flooder.line());
    const long start_kib = status_kib(agent->pid(), "VmHWM");

    // Cancellations of a pairing that isn't there, cheap to read and each one a change of the state for the
    // link to publish; every thousandth line instead removes a device that isn't paired by a relay id, which
    // stays in `relay.json`'s revocations in the order the commands were carried out.
    constexpr int commands = 300'000;
    constexpr int every = 1000;
    std::vector<std::string> marked;
    std::string text;
    for (int i = 0; i < commands; ++i) {
        if (i % every == 0) {
            marked.push_back(fmt::format("order-{:06}", i));
            text += fmt::format("{{\"Remove\":\"{}\"}}\n", marked.back());
        } else {
            text += "\"CancelPairing\"\n";
        }
    }
    std::atomic<bool> written = false;
    std::thread writer([&] { written = flooder.write(text); });

    // While the client writes, the agent holds what it has read and no more.
    long peak_kib = start_kib;
    const bool all_done = eventually(
        [&] {
            peak_kib = std::max(peak_kib, status_kib(agent->pid(), "VmHWM"));
            return pending_revokes().size() == marked.size();
        },
        300s);
    writer.join();
    peak_kib = std::max(peak_kib, status_kib(agent->pid(), "VmHWM"));
    std::cout << fmt::format("agent VmHWM: {} KiB at the start, {} KiB after {} commands ({} KiB of lines)\n",
                             start_kib, peak_kib, commands, text.size() / 1024);

    ASSERT_TRUE(written);
    ASSERT_TRUE(all_done) << agent->err();
    EXPECT_EQ(pending_revokes(), marked);
    EXPECT_LT(peak_kib - start_kib, 20 * 1024) << "the agent holds the flood instead of leaving it unread";

    // Nothing is stuck: another client is served at once, and the flooder's own next command is carried out.
    ControlClient other(folder() / "agent.sock");
    ASSERT_TRUE(other.connected());
    EXPECT_TRUE(other.line());
    ASSERT_TRUE(flooder.write("{\"Remove\":\"order-last\"}\n"));
    EXPECT_TRUE(eventually([&] { return pending_revokes().size() == marked.size() + 1; })) << agent->err();
    ASSERT_TRUE(other.write("\"Quit\"\n"));
    EXPECT_EQ(agent->wait_exit(), 0) << agent->err();
}

} // namespace
