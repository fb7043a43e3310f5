// The outgoing frames of a connection: lanes taken in turn, the budgets in bytes of the whole and of a lane,
// and a close that lets what was queued go.

#include "relay/tunnel/outbox.hpp"

#include <gtest/gtest.h>

namespace {

namespace tunnel = varnel_desktop::relay::tunnel;
namespace proto = varnel_relay_proto;
using Header = proto::Header;

// Pushes small error frames into an outbox and tells them apart by rid when they are taken out.
// The outbox keeps a queue for each lane name, serves the lanes in turn, and counts the bytes
// still waiting against a budget for each lane and one for the whole.
proto::Frame err(std::uint64_t rid) {
    return {.header = {Header::Err{.rid = rid, .error = "busy"}}, .body = {}};
}

// Expects a message that decodes to an error frame, as all those pushed here do.
std::uint64_t rid_of(const tunnel::Outbox::Queued& queued) {
    const auto frame = proto::Frame::decode(queued.message);
    return std::get<Header::Err>(frame->header.kind).rid;
}

TEST(Outbox, LanesAreTakenInTurnOneFrameEach) {
    tunnel::Outbox out;
    for (std::uint64_t rid = 1; rid <= 3; ++rid) {
        ASSERT_TRUE(out.push("flood", err(rid)));
    }
    ASSERT_TRUE(out.push("other", err(10)));
    ASSERT_TRUE(out.push("", err(20)));
    std::vector<std::uint64_t> order;
    while (auto next = out.try_pop()) {
        order.push_back(rid_of(*next));
    }
    // Each lane gives one frame per round, the empty name being a lane like others: 1, 10, 20,
    // then 2 and 3 once flood is alone. A busy lane so delays another by one frame, not by its
    // whole queue.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 10, 20, 2, 3}));
    EXPECT_TRUE(out.empty());
}

TEST(Outbox, TheBudgetsCountBytesOfFramesNotYetTaken) {
    // The cost of a frame is its encoded size, a fixed overhead and the length of its lane's name.
    // Rids 1 to 3 and the names a and b are of equal length, so each frame here costs the same.
    const std::size_t one = err(1).encode().size() + tunnel::frame_overhead + std::string_view("a").size();
    tunnel::Outbox out({.total = 3 * one, .lane = 2 * one});
    ASSERT_TRUE(out.push("a", err(1)));
    EXPECT_FALSE(out.backed_up("a"));
    ASSERT_TRUE(out.push("a", err(2)));
    EXPECT_TRUE(out.backed_up("a")) << "a lane at its budget";
    EXPECT_FALSE(out.backed_up("b"));
    EXPECT_FALSE(out.full());
    ASSERT_TRUE(out.push("b", err(3)));
    EXPECT_TRUE(out.full()) << "the whole at its budget";
    const auto room = out.room.epoch();
    // Takes rid 1 from lane a, which leaves the whole at two frames of three and lane a at one of
    // two.
    ASSERT_TRUE(out.try_pop());
    EXPECT_FALSE(out.full());
    EXPECT_NE(out.room.epoch(), room) << "the reader is woken";
    EXPECT_FALSE(out.backed_up("a"));
}

TEST(Outbox, AClosedOutboxDropsWhatItHeldAndRefusesMore) {
    // One byte is less than any frame, yet the push succeeds: the budgets are reported by full and
    // backed_up, and the pusher has to ask.
    tunnel::Outbox out({.total = 1, .lane = 1});
    ASSERT_TRUE(out.push("a", err(1)));
    out.close();
    EXPECT_FALSE(out.try_pop());
    // The dropped bytes no longer count, so a reader waiting for room is not held up by a closed
    // outbox.
    EXPECT_FALSE(out.full());
    EXPECT_FALSE(out.push("a", err(2)));
}

} // namespace
