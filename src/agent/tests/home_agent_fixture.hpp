#pragma once
// The real agent with its home listener, the real server with the echo agent, and the device simulator as a
// watch on the home network. The desktop app's part is played by a control socket client: it starts the
// pairing, reads the code and confirms the check codes.

#include "control_client.hpp"
#include "relay/relay_state.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/device/home_routes.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace agent_test {

namespace relay = varnel_desktop::relay;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
using P = relay::Pairing;
using namespace std::chrono_literals;

// A loopback port free a moment ago, for the agent's home listener.
using varnel_test::free_port;

class HomeAgent : public ::testing::Test {
protected:
    HomeAgent() {
        server_.emplace(varnel_test::built::desktop_bin,
                        varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                    {"VARNEL_DATA_DIR", data_.path().string()},
                                                    {"VARNEL_TOKEN", token_},
                                                    {"VARNEL_DESTINATION", "echo"}}));
        server_port_ = server_->wait_for_port().value_or(0);
        EXPECT_NE(server_port_, 0) << server_->err();
    }

    // The agent with the home listener on `lan_port_`, and the desktop app's connection to it.
    void start_agent(ServerProcess::Env extra) {
        ServerProcess::Env env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"VARNEL_TOKEN", token_},
                               {"VARNEL_LAN_PORT", std::to_string(lan_port_)},
                               {"VARNEL_LAN_HOST", "127.0.0.1"}};
        env.merge(extra);
        agent_.emplace(varnel_test::built::desktop_bin, env, std::vector<std::string>{"--agent"});
        ASSERT_TRUE(agent_->wait_for_error("lan: listening on :" + std::to_string(lan_port_)))
            << agent_->err();
        ASSERT_TRUE(agent_->wait_for_error("agent: listening on")) << agent_->err();
        app_.emplace(socket());
        ASSERT_TRUE(app_->line());
    }

    // The desktop app starts a pairing; the code it shows.
    std::string start_pairing() {
        EXPECT_TRUE(app_->write("\"StartPairing\"\n"));
        const auto shown = state_where(*app_, [](const relay::RelayState& s) {
            return std::holds_alternative<P::ShowCode>(s.pairing.value);
        });
        EXPECT_TRUE(shown) << agent_->err();
        if (!shown) {
            return {};
        }
        const auto& code = std::get<P::ShowCode>(shown->pairing.value);
        EXPECT_EQ(code.code.size(), 4U);
        EXPECT_EQ(code.home, "127.0.0.1:" + std::to_string(lan_port_));
        return code.code;
    }

    // The desktop app starts a pairing and confirms the check codes; the watch pairs with the code shown.
    void pair() { pair(home_routes_); }
    void pair(varnel_test::HomeRoutes& device) {
        const std::string code = start_pairing();
        ASSERT_FALSE(code.empty());
        ASSERT_NO_FATAL_FAILURE(pair_with(device, code));
    }
    void pair_with(varnel_test::HomeRoutes& device, const std::string& code) {
        ASSERT_EQ(device.hello(code).status, 200);
        ASSERT_EQ(device.reveal(code).status, 200);
        const auto compare = state_where(*app_, [](const relay::RelayState& s) {
            return std::holds_alternative<P::CompareCodes>(s.pairing.value);
        });
        ASSERT_TRUE(compare) << agent_->err();
        EXPECT_EQ(std::get<P::CompareCodes>(compare->pairing.value).check_code, watch_.check_code());

        ASSERT_TRUE(app_->write("{\"CodesMatch\":true}\n"));
        const auto result = device.result(code);
        ASSERT_EQ(result.status, 200) << result.body;
        paired_ = state_where(*app_, [](const relay::RelayState& s) {
            return std::holds_alternative<P::Paired>(s.pairing.value);
        });
        ASSERT_TRUE(paired_) << agent_->err();
    }

    // Whether the watch's sealed /health gets the server's answer within a generous time.
    bool health_answers() {
        for (int attempt = 0; attempt < 400; ++attempt) {
            const auto answer = home_routes_.forward({.method = "GET", .path = "/health"});
            if (answer && answer->status == 200) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::filesystem::path socket() const { return home_.path() / "config" / "Varnel" / "agent.sock"; }
    std::string server_url() const { return "http://127.0.0.1:" + std::to_string(server_port_); }

    const std::string token_ = std::string(64, 'a');
    TempDir data_;
    TempDir home_;
    int lan_port_ = free_port();
    int server_port_ = 0;
    std::optional<ServerProcess> server_;
    std::optional<ServerProcess> agent_;
    std::optional<ControlClient> app_;
    varnel_test::DeviceSim watch_{"Ada's Watch"};
    varnel_test::HomeRoutes home_routes_{watch_, lan_port_};
    std::optional<relay::RelayState> paired_;
};

} // namespace agent_test
