#pragma once
// The real agent, the real server with the echo agent and the relay double, on loopback. The preferences turn
// the relay tunnel on; the desktop app's part is played by a control socket client reading the state lines;
// a watch paired through the relay (in `relay.json` before the agent starts) sends its sealed requests
// through the double.

#include "control_client.hpp"
#include "prefs/prefs.hpp"
#include "relay/pairing/session.hpp"
#include "relay/store/store.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/device/device_sim.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/relay/relay_double.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace agent_test {

using varnel_test::RelayDouble;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
namespace prefs = varnel_desktop::prefs;
namespace relay = varnel_desktop::relay;
namespace proto = varnel_relay_proto;
using Header = proto::Header;

constexpr std::string_view watch_id = "dev-watch-1";

inline bool status_is(const relay::RelayState& state, const relay::Status& status) {
    return state.status == status;
}

class AgentRelay : public ::testing::Test {
protected:
    AgentRelay() {
        server_.emplace(varnel_test::built::desktop_bin,
                        varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                    {"VARNEL_DATA_DIR", data_.path().string()},
                                                    {"VARNEL_TOKEN", token_},
                                                    {"VARNEL_DESTINATION", "echo"}}));
        server_port_ = server_->wait_for_port().value_or(0);
        EXPECT_NE(server_port_, 0) << server_->err();
        std::filesystem::create_directories(folder());
        pair_through_the_relay(watch_, std::string(watch_id));
    }

    // The preferences as the desktop app saves them; the token with the white space a paste leaves.
    void save_prefs(bool relay_on, const RelayDouble& relay) const {
        prefs::Prefs settings;
        settings.server_url = "http://127.0.0.1:" + std::to_string(server_port_);
        settings.relay_enabled = relay_on;
        settings.relay_url = relay.url() + "/";
        settings.relay_token = "  vrnm_account-token \n";
        settings.save_to(folder() / "preferences.json");
    }

    void start_agent(const ServerProcess::Env& more = {}) {
        ServerProcess::Env env{{"HOME", home_.path().string()},
                               {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                               {"XDG_STATE_HOME", (home_.path() / "state").string()},
                               {"VARNEL_TOKEN", token_},
                               {"VARNEL_LAN_PORT", "0"}};
        env.insert(more.begin(), more.end());
        agent_.emplace(varnel_test::built::desktop_bin, std::move(env), std::vector<std::string>{"--agent"});
        ASSERT_TRUE(agent_->wait_for_error("agent: listening on")) << agent_->err();
        app_.emplace(folder() / "agent.sock");
        ASSERT_TRUE(app_->connected());
    }

    bool wait_for_status(const relay::Status& status) {
        return state_where(*app_, [&](const relay::RelayState& s) { return status_is(s, status); })
            .has_value();
    }

    // The watch's sealed `GET /health` through the double, answered by the real server.
    void expect_health_through(RelayDouble& relay, std::uint64_t rid) {
        const auto request = watch_.seal_request({.method = "GET", .path = "/health"});
        relay.send({.header = {Header::Req{.rid = rid, .device_id = std::string(watch_id)}},
                    .body = request.envelope});
        const auto answered = relay.wait_for([rid](const proto::Frame& f) {
            return f.header.kind == Header::Kind(Header::Res{.rid = rid}) || varnel_test::is<Header::Err>(f);
        });
        ASSERT_TRUE(answered) << agent_->err();
        ASSERT_TRUE(varnel_test::is<Header::Res>(*answered))
            << std::get<Header::Err>(answered->header.kind).error;
        const auto health = watch_.open_response(request.id, answered->body);
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        EXPECT_EQ(nlohmann::json::parse(health->body).at("ok"), true);
        EXPECT_EQ(health->headers.at("x-varnel-relay-url"), relay.url());
    }

    std::filesystem::path folder() const { return home_.path() / "config" / "Varnel"; }

    const std::string token_ = std::string(64, 'b');
    TempDir data_;
    TempDir home_;
    int server_port_ = 0;
    std::optional<ServerProcess> server_;
    varnel_test::DeviceSim watch_{"Ada's Watch"};
    RelayDouble relay_;
    std::optional<ServerProcess> agent_;
    std::optional<ControlClient> app_;

    // A device paired through the relay, in `relay.json` before the agent starts.
    void pair_through_the_relay(varnel_test::DeviceSim& device, const std::string& id) {
        relay::pairing::Session session("RELAY-CODE", 1'000);
        const auto reply = session.on_hello(varnel_test::bytes(device.hello()));
        ASSERT_TRUE(reply && device.take_hello_reply(*reply));
        ASSERT_TRUE(session.on_reveal(varnel_test::bytes(device.reveal())));
        auto paired = session.device(id, "2026-12-17T06:00:00.000Z");
        ASSERT_TRUE(paired);
        auto store = relay::store::Store::load_from(folder() / "relay.json");
        ASSERT_TRUE(store.add(std::move(*paired)).has_value());
        device.set_device_id(id);
    }
};

} // namespace agent_test
