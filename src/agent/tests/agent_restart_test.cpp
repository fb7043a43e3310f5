// The real `varnel-desktop --agent`, run from an app folder in a scratch home, whose program file is
// replaced on disk as an update or a new install replaces it: the agent re-executes the new program in the
// same process, with its arguments, and the new one holds exactly one listener of its own on `agent.sock` and
// on the home-network port: nothing of the old image is inherited.

#include "app_folder.hpp"
#include "control_client.hpp"
#include "supervision_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/server_process.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using agent_test::ControlClient;
using varnel_test::eventually;
using varnel_test::ServerProcess;
using namespace std::chrono_literals;

// The socket inodes among the process's open descriptors.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    // With an error code, a folder that can't be opened gives the end iterator at once, so a
    // process that is gone yields an empty set and not an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
        // A descriptor may be closed between the listing and this read. The link is then
        // unreadable, `ec` is set and the entry is skipped.
        const auto target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) {
            // The link reads like `socket:[12345]`, 14 characters: 8 of prefix are skipped and 14
            // - 9 = 5 are kept, which drops the closing bracket and leaves `12345`.
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// How many listening Unix sockets bound to `path` the process holds.
int unix_listeners(pid_t pid, const fs::path& path) {
    // The table below covers more than this one process, so only the inodes tell whose socket a
    // row is.
    const auto own = socket_inodes(pid);
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line); // the heading
    int found = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, inode, bound;
        // A socket without a path has a shorter row, and `bound` then stays empty and matches no
        // path.
        fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound;
        // A connection accepted from a listener shows the listener's path too. This flag keeps
        // such rows out, so a connected client doesn't raise the count.
        constexpr unsigned long accepting = 0x10000; // __SO_ACCEPTCON
        if (bound == path.string() && (std::stoul(flags, nullptr, 16) & accepting) != 0 &&
            own.contains(inode)) {
            ++found;
        }
    }
    return found;
}

// How many TCP sockets listening on `port` the process holds.
int tcp_listeners(pid_t pid, std::uint16_t port) {
    const auto own = socket_inodes(pid);
    int found = 0;
    // IPv4 and IPv6 sockets are in separate tables. Counting over both finds the listener
    // whichever family it was opened with.
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(file);
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Fields are split at white space only, so a pair joined by a colon, such as the two
            // queue sizes, is one token, and the inode is the tenth.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // The address and the port are in hexadecimal: `0100007F:1F90` gives `1F90`, which is
            // port 8080. State `0A` is a listening socket.
            const auto colon = local.rfind(':');
            if (state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port &&
                own.contains(inode)) {
                ++found;
            }
        }
    }
    return found;
}

// The search resumes one character after each match, so overlapping matches count too: `aa` is
// found twice in `aaa`.
int count_of(const std::string& text, std::string_view needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(AgentRestart, AReplacedProgramIsExecutedInTheSameProcessWithNothingOfTheOldOneInherited) {
    agent_test::CopiedAppFolder bundle;
    const varnel_test::TempDir dir;
    const auto home = dir.path() / "home";
    fs::create_directories(home);
    const std::uint16_t lan_port = varnel_test::free_port();
    // The folder of fakes comes first in `PATH`, so a program there is found before the system's
    // one of the same name.
    ServerProcess agent(bundle.exe(),
                        ServerProcess::Env{{"HOME", home.string()},
                                           {"PATH", agent_test::fakes.string() + ":/usr/bin:/bin"},
                                           {"FAKE_SYSTEMCTL_LOG", (dir.path() / "systemctl.log").string()},
                                           {"VARNEL_LAN_PORT", std::to_string(lan_port)},
                                           {"VARNEL_URL", "https://127.0.0.1:9"}},
                        std::vector<std::string>{"--agent"});
    const auto socket = home / ".config" / "Varnel" / "agent.sock";
    ASSERT_TRUE(agent.wait_for_error("agent: listening on", 30s)) << agent.err();
    // The port is polled, so the test doesn't depend on it being open by the time the line above
    // is logged.
    ASSERT_TRUE(eventually([&] { return tcp_listeners(agent.pid(), lan_port) == 1; }, 30s)) << agent.err();
    EXPECT_EQ(unix_listeners(agent.pid(), socket), 1);

    bundle.replace_with_copy_of(varnel_test::built::desktop_bin);
    // The new file's inode is noted here, to be compared below with that of the file the process
    // really runs.
    struct stat replaced {};
    ASSERT_EQ(::stat(bundle.exe().c_str(), &replaced), 0);
    ASSERT_TRUE(agent.wait_for_error("was updated; restarting from the new version", 60s)) << agent.err();
    // The log keeps the lines of both images, so waiting for the text alone would be met by the
    // first start. Only a count of 2 shows that the new image listens.
    ASSERT_TRUE(eventually([&] { return count_of(agent.err(), "agent: listening on") == 2; }, 30s))
        << agent.err();
    EXPECT_TRUE(agent.running()) << agent.err();
    EXPECT_NE(agent.err().find(fmt::format("agent: {} was updated; restarting from the new version",
                                           bundle.exe().string())),
              std::string::npos)
        << agent.err();

    struct stat running {};
    // This link leads to the file being executed, not to whatever now has its path, so an agent
    // still in the old image would give another inode.
    ASSERT_EQ(::stat(fmt::format("/proc/{}/exe", agent.pid()).c_str(), &running), 0);
    EXPECT_EQ(running.st_ino, replaced.st_ino) << "the process runs the new program";
    // An inherited listener would still be among the process's descriptors and make the count 2,
    // so exactly one is asked for.
    ASSERT_TRUE(eventually([&] { return tcp_listeners(agent.pid(), lan_port) == 1; }, 30s)) << agent.err();
    EXPECT_EQ(unix_listeners(agent.pid(), socket), 1) << "the old listener went with the old image";
    EXPECT_EQ(agent.err().find("already running"), std::string::npos) << agent.err();
    EXPECT_EQ(agent.err().find("can't listen"), std::string::npos) << agent.err();

    // Nothing is written before the line is read: the agent sends its state on connection. This
    // shows that the new listener is served and not merely open.
    ControlClient client(socket);
    ASSERT_TRUE(client.connected());
    const auto state = client.line();
    ASSERT_TRUE(state);
    EXPECT_NE(state->find(R"("update":{"running":"","status":{"Unsupported":)"), std::string::npos) << *state;
}

} // namespace
