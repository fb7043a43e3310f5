// End to end on loopback: the real agent with its home listener, the real server with the echo agent, and the
// device simulator as a watch on the home network. The desktop app's part is played by a control socket
// client: it starts the pairing, reads the code and confirms the check codes.

#include "home_agent_fixture.hpp"
#include "prefs/prefs.hpp"

#include <nlohmann/json.hpp>

namespace {

using agent_test::free_port;
using agent_test::state_where;
using nlohmann::json;
namespace prefs = varnel_desktop::prefs;
namespace relay = varnel_desktop::relay;
using P = relay::Pairing;
using namespace std::chrono_literals;

class AgentHomePairing : public agent_test::HomeAgent {};

TEST_F(AgentHomePairing, AWatchPairsAtHomeAndItsMessageGetsTheEchoReply) {
    ASSERT_NO_FATAL_FAILURE(start_agent({{"VARNEL_URL", server_url()}}));
    ASSERT_NO_FATAL_FAILURE(pair());
    EXPECT_TRUE(std::get<P::Paired>(paired_->pairing.value).home_only);
    ASSERT_EQ(paired_->devices.size(), 1U);
    EXPECT_EQ(paired_->devices[0].name, "Ada's Watch");
    EXPECT_TRUE(paired_->devices[0].home_only);

    const auto sent = home_routes_.forward({.method = "POST",
                                            .path = "/messages",
                                            .headers = {{"content-type", "application/json"}},
                                            .body = json{{"text", "hello from the wrist"}}.dump()});
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_LT(sent->status, 300) << sent->body;
    const std::string thread = json::parse(sent->body).at("conversationId");
    bool replied = false;
    for (int attempt = 0; attempt < 400 && !replied; ++attempt) {
        const auto read = varnel_test::http_request(server_port_, "GET", "/conversations/" + thread,
                                                    {{"Authorization", "Bearer " + token_}});
        replied = read && read->body.find("echo: hello from the wrist") != std::string::npos;
        if (!replied) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(replied);
}

TEST_F(AgentHomePairing, TheServerAddressFollowsThePreferencesOnReloadAndEvery2s) {
    const auto preferences = home_.path() / "config" / "Varnel" / "preferences.json";
    prefs::Prefs settings;
    settings.server_url = server_url();
    std::filesystem::create_directories(preferences.parent_path());
    settings.save_to(preferences);
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_NO_FATAL_FAILURE(pair());
    ASSERT_TRUE(health_answers());

    // Nobody listens at the new address: forwards fail once the 2 s poll has read it.
    settings.server_url = "http://127.0.0.1:" + std::to_string(free_port());
    settings.save_to(preferences);
    bool failing = false;
    for (int attempt = 0; attempt < 400 && !failing; ++attempt) {
        const auto answer = home_routes_.forward({.method = "GET", .path = "/health"});
        failing = !answer || answer->status != 200;
        if (!failing) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(failing);

    settings.server_url = server_url();
    settings.save_to(preferences);
    ASSERT_TRUE(app_->write("\"ReloadPrefs\"\n"));
    EXPECT_TRUE(health_answers());
}

TEST_F(AgentHomePairing, TenWrongCodesWithdrawTheCodeAndTheUserIsToldAndOfferedANewOne) {
    ASSERT_NO_FATAL_FAILURE(start_agent({{"VARNEL_URL", server_url()}}));
    const std::string code = start_pairing();
    ASSERT_FALSE(code.empty());
    const std::string wrong = code == "0000" ? "0001" : "0000";

    // Ten fresh addresses on the network, one wrong code each: none of them is over its own limit.
    varnel_test::DeviceSim stranger{"Not Yours"};
    for (int i = 0; i < 10; ++i) {
        varnel_test::HomeRoutes from(stranger, lan_port_, "127.0.0." + std::to_string(10 + i));
        const auto answer = from.hello(wrong);
        ASSERT_EQ(answer.status, 404) << i << ": " << answer.body;
        EXPECT_EQ(answer.body, R"({"error":"no_such_code"})");
    }
    const auto withdrawn = state_where(*app_, [](const relay::RelayState& s) {
        return std::holds_alternative<P::TooManyGuesses>(s.pairing.value);
    });
    ASSERT_TRUE(withdrawn) << agent_->err();
    EXPECT_TRUE(agent_->wait_for_error("home pairing: stopped (too many wrong codes)")) << agent_->err();

    // The real watch, from an address of its own, is told the pairing ended, even with the right code.
    varnel_test::HomeRoutes watch(watch_, lan_port_, "127.0.0.2");
    const auto late = watch.hello(code);
    EXPECT_EQ(late.status, 410);
    EXPECT_EQ(late.body, R"({"error":"pairing_ended"})");

    // The user dismisses the sentence, then gets a new code, and the watch pairs with it.
    ASSERT_TRUE(app_->write("\"DismissPairing\"\n"));
    ASSERT_TRUE(state_where(
        *app_, [](const relay::RelayState& s) { return std::holds_alternative<P::Idle>(s.pairing.value); }));
    ASSERT_NO_FATAL_FAILURE(pair(watch));
    ASSERT_EQ(paired_->devices.size(), 1U);
    EXPECT_EQ(paired_->devices[0].name, "Ada's Watch");
}

} // namespace
