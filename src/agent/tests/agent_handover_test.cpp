// The real `varnel-desktop --agent`, run from a bundle of its own under the earlier login item's label: it
// registers the current login item when starting at login is on, starts that item's agent and leaves once
// that one answers on the socket; with starting at login off it registers nothing and stays.

#include "bundle.hpp"
#include "control_client.hpp"
#include "prefs/prefs.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

namespace {

using agent_test::ControlClient;
using varnel_test::eventually;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
namespace prefs = varnel_desktop::prefs;
using namespace std::chrono_literals;

class AgentHandover : public ::testing::Test {
protected:
    ~AgentHandover() override {
        // An agent started by the hand-over is not this test's child: it is asked to quit.
        if (ControlClient agent(socket()); agent.connected()) {
            agent.write("\"Quit\"\n");
            eventually([&] { return !std::filesystem::exists(socket()); });
        }
    }

    std::unique_ptr<ServerProcess> start_earlier_agent(bool start_at_login) {
        prefs::Prefs settings;
        settings.start_at_login = start_at_login;
        std::filesystem::create_directories(socket().parent_path());
        settings.save_to(socket().parent_path() / "preferences.json");
        // A server address the bundled agent does not supervise: not plain http to this computer.
        return std::make_unique<ServerProcess>(
            bundle_.exe(),
            ServerProcess::Env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"XPC_SERVICE_NAME", "legacy.varnel.background"},
                               {"VARNEL_LAN_PORT", "0"},
                               {"VARNEL_URL", "https://127.0.0.1:9"}},
            std::vector<std::string>{"--agent"});
    }
    std::filesystem::path socket() const { return home_.path() / "config" / "Varnel" / "agent.sock"; }
    std::filesystem::path entry() const {
        return home_.path() / "config" / "autostart" / "mac.varnel.background.desktop";
    }
    std::string log() const {
        return varnel_test::read_file(home_.path() / "state" / "Varnel" / "logs" / "agent.log");
    }

    agent_test::CopiedBundle bundle_;
    TempDir home_;
};

TEST_F(AgentHandover, TheEarlierLoginItemsAgentLeavesForTheCurrentOne) {
    const auto earlier = start_earlier_agent(true);
    EXPECT_EQ(earlier->wait_exit(30s), 0) << log();
    EXPECT_NE(log().find("agent: mac.varnel.background runs Varnel now; leaving legacy.varnel.background"),
              std::string::npos)
        << log();
    EXPECT_NE(varnel_test::read_file(entry()).find(bundle_.exe().string()), std::string::npos);
    ControlClient current(socket());
    ASSERT_TRUE(current.connected()) << log();
    EXPECT_TRUE(current.line()) << "the agent of the current login item serves the socket";
}

TEST_F(AgentHandover, WithStartingAtLoginOffTheEarlierAgentStays) {
    const auto earlier = start_earlier_agent(false);
    ASSERT_TRUE(eventually([&] { return log().find("agent: listening on") != std::string::npos; })) << log();
    EXPECT_TRUE(earlier->running());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    ControlClient client(socket());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.write("\"Quit\"\n"));
    EXPECT_EQ(earlier->wait_exit(), 0) << log();
}

} // namespace
