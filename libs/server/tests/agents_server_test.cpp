// The agent registry in the real server: its workspace at start-up, by destination.

#include "tests/support/fake_stt.hpp"
#include "tests/support/server_process.hpp"

#include <fstream>
#include <gtest/gtest.h>

using varnel_test::ServerProcess;
using varnel_test::TempDir;
using varnel_test::with_fake_stt;

namespace {

const std::filesystem::path program = VARNEL_DESKTOP_BIN;

ServerProcess::Env server_env(const TempDir& dir, const std::string& destination) {
    ServerProcess::Env env{{"VARNEL_PORT", "0"}, {"VARNEL_DATA_DIR", (dir.path() / "data").string()}};
    if (!destination.empty()) {
        env["VARNEL_DESTINATION"] = destination;
    }
    return with_fake_stt(std::move(env));
}

TEST(AgentWorkspace, MadeOnlyForTheDestinationsWithAgents) {
    for (const std::string destination : {"no-agent", "hermes", "echo", ""}) {
        TempDir dir;
        ServerProcess server(program, server_env(dir, destination));
        ASSERT_TRUE(server.wait_for_port()) << destination << ": " << server.err();
        const bool made = std::filesystem::is_directory(dir.path() / "data" / "agents");
        EXPECT_EQ(made, destination == "no-agent" || destination == "hermes") << destination;
    }
}

TEST(AgentWorkspace, AWorkspaceThatCannotBeMadeStopsTheStart) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    std::ofstream(dir.path() / "data" / "agents") << "in the way";
    ServerProcess server(program, server_env(dir, "no-agent"));
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_TRUE(server.err().starts_with("Error: preparing the local agent workspace: ")) << server.err();
}

} // namespace
