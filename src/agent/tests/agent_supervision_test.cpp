// The real `varnel-desktop --agent`, run from an app folder of its own: its `server` thread starts the app's
// server on the configured port, starts it again after it was killed with -9 (at the first 5-s check 10 s
// after the last start), and stops it with the agent's quit.

#include "control_client.hpp"
#include "supervision_fixture.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <regex>

namespace {

using namespace agent_test;
using varnel_test::ServerProcess;

// The server's process id in the last "started" line of the agent's log, once there are `count` of them.
std::optional<pid_t> started_server(const ServerProcess& agent, std::uint16_t port, std::size_t count) {
    const std::regex line(
        fmt::format("server: started the bundled varnel-server on :{} \\(pid ([0-9]+)\\)", port));
    const std::string err = agent.err();
    std::optional<pid_t> last;
    std::size_t seen = 0;
    for (std::sregex_iterator at(err.begin(), err.end(), line), end; at != end; ++at) {
        last = static_cast<pid_t>(std::stol((*at)[1]));
        ++seen;
    }
    return seen >= count ? last : std::nullopt;
}

TEST(AgentSupervision, TheAgentKeepsItsServerRunningAndStopsItWhenItQuits) {
    CopiedAppFolder app;
    varnel_test::TempDir home;
    const auto data = home.path() / "data";
    const std::uint16_t port = free_port();
    const std::string url = fmt::format("http://127.0.0.1:{}", port);
    ServerProcess agent(app.exe(),
                        {{"HOME", home.path().string()},
                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                         {"XDG_STATE_HOME", (home.path() / "state").string()},
                         {"VARNEL_LAN_PORT", "0"},
                         {"VARNEL_URL", url},
                         {"VARNEL_DATA_DIR", data.string()},
                         {"VARNEL_DESTINATION", "echo"}},
                        {"--agent"});
    const auto token = [&]() -> std::optional<std::string> {
        const std::string text = varnel_test::read_file(data / "token");
        return text.size() >= 64 ? std::optional(text.substr(0, 64)) : std::nullopt;
    };
    const auto proven = [&] { return server::probe(url, token()).heard == server::Heard::proven; };

    std::optional<pid_t> first;
    ASSERT_TRUE(eventually([&] { return (first = started_server(agent, port, 1)).has_value(); }))
        << agent.err();
    ASSERT_TRUE(eventually(proven)) << agent.err();
    const auto log_folder = home.path() / "state" / "Varnel" / "logs";
    EXPECT_NE(varnel_test::read_file(log_folder / "server.log").find("varnel-server on"), std::string::npos);

    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    std::optional<pid_t> second;
    ASSERT_TRUE(eventually([&] { return (second = started_server(agent, port, 2)).has_value(); }, 60s))
        << agent.err();
    EXPECT_NE(*second, *first);
    ASSERT_TRUE(eventually(proven)) << agent.err();

    ControlClient client(home.path() / "config" / "Varnel" / "agent.sock");
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.write("\"Quit\"\n"));
    EXPECT_EQ(agent.wait_exit(), 0) << agent.err();
    EXPECT_NE(agent.err().find(fmt::format("server: stopping the bundled server (pid {})", *second)),
              std::string::npos)
        << agent.err();
    EXPECT_TRUE(varnel_test::wait_process_gone(*second));
}

} // namespace
