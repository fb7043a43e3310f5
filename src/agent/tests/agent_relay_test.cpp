// End to end on loopback: the real agent, the real server with the echo agent and the relay double. The
// preferences turn the relay tunnel on, off and to another relay; the desktop app's part is played by a
// control socket client reading the state lines; a watch paired through the relay (in `relay.json` before
// the agent starts) sends its sealed requests through the double.

#include "agent_relay_fixture.hpp"
#include "platform/build_info.hpp"

namespace {

using agent_test::AgentRelay;
using varnel_test::RelayDouble;
namespace relay = varnel_desktop::relay;

TEST_F(AgentRelay, TheRelayOnInThePreferencesConnectsAndServesAndOffClosesIt) {
    save_prefs(true, relay_);
    ASSERT_NO_FATAL_FAILURE(start_agent());
    ASSERT_TRUE(relay_.wait_for_handshakes(1)) << agent_->err();
    const auto handshake = relay_.handshakes().front();
    EXPECT_EQ(handshake.target, "/v1/tunnel");
    EXPECT_EQ(handshake.headers.at("authorization"), "Bearer vrnm_account-token");
    EXPECT_EQ(handshake.headers.at("user-agent"), varnel_desktop::platform::build_info::client());
    ASSERT_TRUE(wait_for_status({relay::Status::Connected{}})) << agent_->err();
    ASSERT_NO_FATAL_FAILURE(expect_health_through(relay_, 7));

    save_prefs(false, relay_);
    ASSERT_TRUE(app_->write("\"ReloadPrefs\"\n"));
    EXPECT_TRUE(relay_.wait_for_ended(1)) << agent_->err();
    EXPECT_TRUE(wait_for_status({relay::Status::Off{}})) << agent_->err();
    EXPECT_EQ(relay_.handshakes().size(), 1U) << "no attempt while the relay is off";
}

TEST_F(AgentRelay, TheTunnelStartsFromThePollAndMovesWithTheRelayAddress) {
    save_prefs(false, relay_);
    ASSERT_NO_FATAL_FAILURE(start_agent());
    ASSERT_TRUE(wait_for_status({relay::Status::Off{}}));

    // Switched on without a word to the agent: its 2 s poll finds it.
    save_prefs(true, relay_);
    ASSERT_TRUE(relay_.wait_for_handshakes(1)) << agent_->err();
    ASSERT_TRUE(wait_for_status({relay::Status::Connected{}})) << agent_->err();

    RelayDouble elsewhere;
    save_prefs(true, elsewhere);
    ASSERT_TRUE(app_->write("\"ReloadPrefs\"\n"));
    EXPECT_TRUE(relay_.wait_for_ended(1)) << agent_->err();
    ASSERT_TRUE(elsewhere.wait_for_handshakes(1)) << agent_->err();
    // The socket carries the newest state, so the move's `Connecting` may be passed over; the next
    // `Connected` is the new connection's.
    ASSERT_TRUE(wait_for_status({relay::Status::Connected{}})) << agent_->err();
    ASSERT_NO_FATAL_FAILURE(expect_health_through(elsewhere, 9));
    EXPECT_EQ(relay_.handshakes().size(), 1U);
}

TEST_F(AgentRelay, QuitClosesTheRelayConnectionAsVarnelQuitting) {
    save_prefs(true, relay_);
    ASSERT_NO_FATAL_FAILURE(start_agent());
    ASSERT_TRUE(wait_for_status({relay::Status::Connected{}})) << agent_->err();

    ASSERT_TRUE(app_->write("\"Quit\"\n"));
    const auto closed = relay_.wait_for_close();
    ASSERT_TRUE(closed) << agent_->err();
    EXPECT_EQ(closed->code, 1000);
    EXPECT_EQ(closed->reason, "Varnel quit");
    EXPECT_EQ(agent_->wait_exit(), 0) << agent_->err();
    EXPECT_FALSE(std::filesystem::exists(folder() / "agent.sock"));
}

} // namespace
