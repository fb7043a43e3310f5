#pragma once
// The background agent's control socket for the tests of the desktop app, at a path of the test's own (the
// app folder's `agent.sock`): it takes the app's connections, writes each the state line it holds at once
// and again whenever a new one is published, and records every line the app writes. A `"Quit"` line ends it
// as the agent's exit would: every connection closed, the socket file gone.
//
// Usage:
//     varnel_test::FakeAgentSocket agent(config / "Varnel" / "agent.sock", idle_line);
//     agent.publish(checking_line);                           // the app redraws from it
//     EXPECT_TRUE(agent.wait_for_line(R"("CheckForUpdates")"));

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace varnel_test {

class FakeAgentSocket {
public:
    // `state_line` is one JSON line, its line feed included.
    FakeAgentSocket(const std::filesystem::path& path, std::string state_line);
    ~FakeAgentSocket();
    FakeAgentSocket(const FakeAgentSocket&) = delete;
    FakeAgentSocket& operator=(const FakeAgentSocket&) = delete;

    bool listening() const;
    // Replaces the state line and writes it to every open connection.
    void publish(std::string state_line);
    // The lines written by the app so far, without their line feeds.
    std::vector<std::string> lines() const;
    // Waits until the app has written `line`; false when it hasn't within the (generous) limit.
    bool wait_for_line(const std::string& line,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) const;
    // How many connections the app has opened so far.
    int connections() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace varnel_test
