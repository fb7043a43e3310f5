// What the tunnel holds for a relay that misbehaves, on the test's clock: moves in a row are followed three
// at a time, with a wait between; a connection that held for its steady time starts the waits again at 1 s;
// frames that don't decode end the connection past their limit.

#include "relay/tests/tunnel_fixture.hpp"

namespace {

using namespace varnel_relay_test;
using S = relay::Status;

using TunnelBounds = TunnelFixture;

TEST_F(TunnelBounds, RelaysThatMoveTheAccountToEachOtherAreFollowedThreeTimesBetweenWaits) {
    RelayDouble other;
    relay_.refuse(421, {{"x-varnel-relay-url", other.url()}});
    other.refuse(421, {{"x-varnel-relay-url", relay_.url()}});
    start();
    const auto handshakes = [&] { return relay_.handshakes().size() + other.handshakes().size(); };
    ASSERT_TRUE(wait_for_a_wait(1s));
    EXPECT_EQ(handshakes(), 4U) << "the first and three moves";
    EXPECT_TRUE(
        wait_for_status({S::Error{.message = "The relay keeps sending this account to another relay"}}));
    clock_->advance(1s);
    ASSERT_TRUE(wait_for_a_wait(2s)) << "then the waits grow as after failures";
    EXPECT_EQ(handshakes(), 8U);
    EXPECT_TRUE(logged("relay: this account lives on " + relay_.url() + "; moving there after a wait"));
}

TEST_F(TunnelBounds, AConnectionThatHeldForTheSteadyTimeStartsTheWaitsAgain) {
    struct Case {
        std::string name;
        std::chrono::milliseconds up;
        std::chrono::milliseconds next_wait;
    };
    const std::vector<Case> cases = {
        {"up for the steady time", 30s, 1s},
        {"up for less", 29s, 4s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        times_.steady = 30s;
        relay_.refuse(500);
        start();
        ASSERT_TRUE(wait_for_a_wait(1s));
        clock_->advance(1s);
        ASSERT_TRUE(wait_for_a_wait(2s));
        relay_.accept();
        clock_->advance(2s);
        ASSERT_TRUE(wait_for_status({S::Connected{}}));
        ASSERT_TRUE(wait_for_a_wait(60s));
        clock_->advance(c.up);
        relay_.close(1000, "bye");
        EXPECT_TRUE(wait_for_a_wait(c.next_wait));
        link_.reset();
    }
}

TEST_F(TunnelBounds, FramesThatDontDecodeEndTheConnectionPastTheirLimit) {
    start_and_wait_connected();
    relay_.send_many({}, tunnel::bad_frame_limit);
    expect_still_served(3);
    relay_.send_bytes({});
    EXPECT_TRUE(wait_for_status({S::Error{.message = "The relay sent too many frames that can't be read"}}));
    const auto lines = logs();
    EXPECT_EQ(std::ranges::count(lines, std::string("relay: undecodable frame (0 bytes)")), 1) << "folded";
}

} // namespace
