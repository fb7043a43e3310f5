// The real `varnel-desktop --agent` with a home folder of its own: once per user, its private socket, the
// state it serves, commands reaching the relay link, and its quit.

#include "control_client.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/server_process.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace {

using agent_test::ControlClient;
using agent_test::state_where;
namespace relay = varnel_desktop::relay;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
using namespace std::chrono_literals;

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission bits; a path that can't be read gives 0, which equals neither mode the
// tests expect.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class AgentProcess : public ::testing::Test {
protected:
    // The home, config and state folders all lie under the test's own temporary folder. Agents
    // started in one test share this environment, so they compete for the same socket path.
    ServerProcess::Env env() const {
        return {{"HOME", home_.path().string()},
                {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                {"XDG_STATE_HOME", (home_.path() / "state").string()},
                {"VARNEL_LAN_PORT", "0"},
                {"VARNEL_URL", "http://127.0.0.1:9"}};
    }
    std::unique_ptr<ServerProcess> start() {
        return std::make_unique<ServerProcess>(varnel_test::built::desktop_bin, env(),
                                               std::vector<std::string>{"--agent"});
    }
    std::filesystem::path folder() const { return home_.path() / "config" / "Varnel"; }
    std::filesystem::path socket() const { return folder() / "agent.sock"; }

    // The agents are locals of the test bodies, so they are destroyed before this folder is.
    TempDir home_;
};

TEST_F(AgentProcess, ASecondAgentForTheUserSaysSoAndLeavesTheFirstAlone) {
    const auto first = start();
    // The first agent must be listening before the second starts, or either of them could be the
    // one that leaves.
    ASSERT_TRUE(first->wait_for_error("agent: listening on " + socket().string())) << first->err();
    EXPECT_EQ(mode_of(folder()), 0700);
    EXPECT_EQ(mode_of(socket()), 0600);

    const auto second = start();
    EXPECT_EQ(second->wait_exit(), 0);
    EXPECT_NE(second->err().find("agent: already running"), std::string::npos) << second->err();
    ControlClient client(socket());
    ASSERT_TRUE(client.connected());
    // A line received, not just a connection made, shows that an agent still serves this socket
    // after the second one left.
    EXPECT_TRUE(client.line());
    EXPECT_TRUE(first->running());
}

TEST_F(AgentProcess, TwoAgentsStartedTogetherLeaveOneRunning) {
    const auto a = start();
    const auto b = start();
    // Exactly one of them ends, saying why; the other listens.
    ServerProcess* ended = nullptr;
    // Either agent may lose, so both are polled, for about 20 s at most (2000 rounds of 10 ms).
    // Had both ended, one would still be picked as `kept`, and the last check would fail on it.
    for (int i = 0; i < 2000 && ended == nullptr; ++i) {
        ended = !a->running() ? a.get() : !b->running() ? b.get() : nullptr;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(ended, nullptr) << a->err() << b->err();
    ServerProcess* kept = ended == a.get() ? b.get() : a.get();
    EXPECT_EQ(ended->wait_exit(), 0);
    EXPECT_NE(ended->err().find("agent: already running"), std::string::npos) << ended->err();
    // The loser may exit before the winner has logged its line, so this waits for the line.
    EXPECT_TRUE(kept->wait_for_error("agent: listening on")) << kept->err();
    EXPECT_TRUE(kept->running());
}

TEST_F(AgentProcess, ASocketFileLeftBehindIsReplaced) {
    std::filesystem::create_directories(folder());
    {
        // A socket bound and closed, as a killed agent leaves it: nobody listens on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The zeroed address and the `- 1` in the copy keep `sun_path` null-terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket().c_str(), sizeof(address.sun_path) - 1);
        // bind creates the socket file and close doesn't remove it. While the file exists, another
        // bind to that path fails, so the agent has to clear it away first.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("agent: listening on")) << agent->err();
    ControlClient client(socket());
    EXPECT_TRUE(client.line());
}

TEST_F(AgentProcess, ASharedFolderIsNotListenedIn) {
    // The app folder is a link to a folder elsewhere: its mode says nothing of who may reach the socket.
    const TempDir elsewhere;
    // Only the parent is created: the link itself needs the name `Varnel` to be free.
    std::filesystem::create_directories(folder().parent_path());
    std::filesystem::create_directory_symlink(elsewhere.path(), folder());
    const auto agent = start();
    EXPECT_EQ(agent->wait_exit(), 0);
    // The exit code is 0 here as it is for a second agent, so the log line is what tells the two
    // apart.
    EXPECT_NE(agent->err().find("agent: can't listen on " + socket().string() + ": "), std::string::npos)
        << agent->err();
}

TEST_F(AgentProcess, ServesTheStateAndPassesPairingToTheRelayLink) {
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("agent: listening on")) << agent->err();
    ControlClient client(socket());
    // The updater's first word may come before the client does or after: idle, or why a copy in a build
    // folder doesn't update itself.
    const auto first = client.line().value_or("none");
    // Stops right after `"status":` so that either value can follow: `"Idle"` with two closing
    // braces, or the `Unsupported` object with its own brace and the same two.
    const std::string before =
        R"({"status":"Off","pairing":"Idle","devices":[],"update":{"running":"","status":)";
    EXPECT_TRUE(
        first == before + R"("Idle"}})" ||
        first == before + R"({"Unsupported":"This copy of Varnel isn't running from its app folder, so it )"
                          R"(doesn't update itself."}}})")
        << first;
    // With the home listener off there is no address to pair at.
    ASSERT_TRUE(client.write("\"StartPairing\"\r\n"));
    // The command above ended in \r\n and the later ones end in \n; both endings have to work.
    // States with another pairing value give a null pointer here and don't match.
    const auto failed = state_where(client, [](const relay::RelayState& s) {
        const auto* failure = std::get_if<relay::Pairing::Failed>(&s.pairing.value);
        return failure != nullptr &&
               failure->message.starts_with("This computer can't pair on your home network");
    });
    ASSERT_TRUE(failed) << agent->err();
    // By now the updater must have reported: `Idle`, accepted in the first line, no longer passes.
    EXPECT_TRUE(std::holds_alternative<relay::UpdateStatus::Unsupported>(failed->update.status.value));
    // Every line after the failure is newer than it.
    ASSERT_TRUE(client.write("\"DismissPairing\"\n"));
    EXPECT_TRUE(state_where(client, [](const relay::RelayState& s) {
        return std::holds_alternative<relay::Pairing::Idle>(s.pairing.value);
    }));
    ASSERT_TRUE(client.write("not json\n"));
    EXPECT_TRUE(agent->wait_for_error("agent: bad command: ")) << agent->err();
}

TEST_F(AgentProcess, QuitFromTwoClientsQuitsOnce) {
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("agent: listening on")) << agent->err();
    ControlClient one(socket());
    ControlClient two(socket());
    // A line read on each connection shows that the agent serves both clients before either asks
    // it to quit.
    ASSERT_TRUE(one.line());
    ASSERT_TRUE(two.line());
    ASSERT_TRUE(one.write("\"Quit\"\n"));
    // The same command in its object form; the result of the write is ignored on purpose.
    two.write("{\"Quit\":null}\n"); // may find the agent gone already
    EXPECT_EQ(agent->wait_exit(), 0);
    EXPECT_TRUE(one.closed_by_agent());
    const std::string log = agent->err();
    // Equal first and last positions rule out a second occurrence. The newline in the next search
    // keeps "quitting" from matching it.
    EXPECT_EQ(log.find("agent: quitting completely"), log.rfind("agent: quitting completely")) << log;
    EXPECT_NE(log.find("agent: quit\n"), std::string::npos) << log;
    // An agent that quits removes its socket file, unlike the one left behind by a killed agent.
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

TEST_F(AgentProcess, LogLinesBeginWithTheLocalTimeAndTheirComponent) {
    const auto agent = start();
    ASSERT_TRUE(agent->wait_for_error("agent: listening on")) << agent->err();
    // "2026-12-17 14:33:04 agent: listening on …", one line per write.
    std::istringstream log(agent->err());
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        // The time takes 19 characters and a space follows, so the component starts at index 20.
        // This check also keeps the indexing and substr calls below within the line.
        ASSERT_GE(line.size(), 22U) << line;
        for (const std::size_t digit : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[digit]))) << line;
        }
        // Joins the characters between the digits: two dashes, a space, two colons, a space.
        EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) +
                      line.substr(16, 1) + line.substr(19, 1),
                  "-- :: ")
            << line;
        // Takes the text from index 20 up to the next space: in "agent: listening" the space is at
        // 26, so 6 characters, "agent:". Without a further space, the rest of the line is taken
        // and must itself be a known component.
        const auto component = line.substr(20, line.find(' ', 20) - 20);
        EXPECT_TRUE(component == "agent:" || component == "lan:" || component == "replies:" ||
                    component == "update:")
            << line;
    }
    EXPECT_GE(lines, 2) << "the listener's line and the socket's";
}

} // namespace
