// The real `varnel-desktop --agent` as the login item, run from an app folder of its own: started with
// `--login-item` it writes to `agent.log`; started by an earlier build's entry (`XPC_SERVICE_NAME` naming its
// label) it registers the current login item when starting at login is on, removes the earlier entry, starts
// the current item's agent and leaves once that one answers on the socket; with starting at login off it
// registers nothing and stays.

#include "app_folder.hpp"
#include "control_client.hpp"
#include "prefs/prefs.hpp"
#include "tests/support/eventually.hpp"

#include <fstream>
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

    // The agent with `XPC_SERVICE_NAME` set to `label` unless it is empty, and `arguments` after `--agent`.
    std::unique_ptr<ServerProcess> start_agent(bool start_at_login, const std::string& label,
                                               std::vector<std::string> arguments = {}) {
        prefs::Prefs settings;
        settings.start_at_login = start_at_login;
        std::filesystem::create_directories(socket().parent_path());
        settings.save_to(socket().parent_path() / "preferences.json");
        // A server address the app folder's agent does not supervise: not plain http to this computer.
        ServerProcess::Env env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"VARNEL_LAN_PORT", "0"},
                               {"VARNEL_URL", "https://127.0.0.1:9"}};
        if (!label.empty()) {
            env["XPC_SERVICE_NAME"] = label;
        }
        arguments.insert(arguments.begin(), "--agent");
        return std::make_unique<ServerProcess>(app_.exe(), env, arguments);
    }
    // The autostart entry an earlier build wrote for the login item under `label`.
    std::filesystem::path write_earlier_entry(const std::string& label) const {
        const auto file = autostart() / (label + ".desktop");
        std::filesystem::create_directories(autostart());
        std::ofstream(file)
            << "[Desktop Entry]\nType=Application\nName=Varnel\nExec=/usr/bin/env XPC_SERVICE_NAME=" << label
            << " " << app_.exe().string() << " --agent\n";
        return file;
    }
    std::filesystem::path socket() const { return home_.path() / "config" / "Varnel" / "agent.sock"; }
    std::filesystem::path autostart() const { return home_.path() / "config" / "autostart"; }
    std::filesystem::path entry() const { return autostart() / "varnel-background.desktop"; }
    std::string log() const {
        return varnel_test::read_file(home_.path() / "state" / "Varnel" / "logs" / "agent.log");
    }

    agent_test::CopiedAppFolder app_;
    TempDir home_;
};

TEST_F(AgentHandover, StartedAsTheLoginItemItWritesToAgentLog) {
    struct Case {
        const char* what;
        const char* label;
        std::vector<std::string> arguments;
        bool to_agent_log;
    };
    const Case cases[] = {
        {"the current entry's argument", "", {"--login-item"}, true},
        {"no login item", "", {}, false},
        {"a separate agent job's label", "mac.varnel.agent", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home_.path() / "state");
        const auto agent = start_agent(true, c.label, c.arguments);
        const auto listening = [&] {
            return (c.to_agent_log ? log() : agent->err()).find("agent: listening on") != std::string::npos;
        };
        ASSERT_TRUE(eventually(listening)) << agent->err() << log();
        EXPECT_EQ((c.to_agent_log ? agent->err() : log()).find("agent: listening on"), std::string::npos);
        ControlClient client(socket());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write("\"Quit\"\n"));
        EXPECT_EQ(agent->wait_exit(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(entry())) << "the current login item's agent registers nothing";
}

TEST_F(AgentHandover, AnEarlierBuildsLoginItemsAgentLeavesForTheCurrentOne) {
    for (const std::string label : {"mac.varnel.background", "legacy.varnel.background"}) {
        SCOPED_TRACE(label);
        const auto earlier_entry = write_earlier_entry(label);
        const auto earlier = start_agent(true, label);
        EXPECT_EQ(earlier->wait_exit(30s), 0) << log();
        EXPECT_NE(
            log().find("agent: varnel-background.desktop runs Varnel now; leaving " + label + ".desktop"),
            std::string::npos)
            << log();
        EXPECT_FALSE(std::filesystem::exists(earlier_entry));
        const auto text = varnel_test::read_file(entry());
        EXPECT_NE(text.find("\nExec=" + app_.exe().string() + " --agent --login-item\n"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("XPC_SERVICE_NAME"), std::string::npos) << text;
        ControlClient current(socket());
        ASSERT_TRUE(current.connected()) << log();
        EXPECT_TRUE(current.line()) << "the agent of the current login item serves the socket";
        ASSERT_TRUE(current.write("\"Quit\"\n"));
        ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(socket()); }));
        std::filesystem::remove(entry());
    }
}

TEST_F(AgentHandover, WithStartingAtLoginOffTheEarlierAgentStays) {
    const auto earlier = start_agent(false, "legacy.varnel.background");
    ASSERT_TRUE(eventually([&] { return log().find("agent: listening on") != std::string::npos; })) << log();
    EXPECT_TRUE(earlier->running());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    ControlClient client(socket());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.write("\"Quit\"\n"));
    EXPECT_EQ(earlier->wait_exit(), 0) << log();
}

} // namespace
