// Reply and approval notifications: one `notify` per device the relay knows, addressed by the id the relay
// knows it by, with the visible texts for the relay and the private part sealed for that device alone.

#include "relay/tests/conn_fixture.hpp"

namespace {

using namespace varnel_relay_test;
using varnel_desktop::records::ApprovalNote;
using varnel_desktop::records::ReplyNote;

// Adds three devices to the one the fixture starts with, so that one command meets every kind at
// once: a home-paired device the relay knows as relay-1, a home-paired one it doesn't know, and
// one known to the relay whose keys are spoiled. The frames are expected in the order the devices
// were added.
class ConnNotify : public ConnFixture {
protected:
    ConnNotify() {
        auto registered = device_with("lan_0000000000000001", 10, true);
        // The relay entry gives this device a second id. Headers must use relay-1, while its keys
        // and its sealed part stay bound to the lan_ id.
        registered.relay = store::RelayDevice{.id = "relay-1", .account = "acct-1", .token = std::nullopt};
        add(std::move(registered));
        add(device_with("lan_0000000000000002", 20, true)); // the relay doesn't know it
        auto broken = device_with("dev-broken", 30);
        // This is the key the private part is sealed with. The device keeps its entry, so it is
        // still addressed, but there is nothing to seal for it.
        broken.k_m2w = "AAAA";
        add(std::move(broken));
    }
};

TEST_F(ConnNotify, EachDeviceTheRelayKnowsGetsTheVisibleTextsAndItsOwnSealedPart) {
    struct Case {
        std::string name;
        ReplyNote note;
        Header::Notify visible; // without its device id
        proto::NotifyText sealed;
    };
    // The visible body is one of two fixed sentences, so the note's own text ("Done.", "rm -rf
    // build") and its thread title appear only in the sealed part. An empty thread title falls
    // back to the note's title there. The sealed approval id is set for the request but not for
    // the outcome, whose id is only in the visible header.
    const std::vector<Case> cases = {
        {"a reply",
         {.thread_id = "th-1",
          .title = "Hermes replied",
          .thread_title = "Fix the build",
          .text = "Done.",
          .approval = std::nullopt},
         {.device_id = {},
          .title = "Hermes replied",
          .body = "Tap to open the thread.",
          .thread_id = "th-1",
          .category = std::nullopt,
          .approval = std::nullopt,
          .quiet = false},
         {.thread_id = "th-1", .title = "Fix the build", .body = "Done.", .approval = std::nullopt}},
        {"a reply whose thread has an empty title",
         {.thread_id = "th-1",
          .title = "Hermes replied",
          .thread_title = "",
          .text = "Done.",
          .approval = std::nullopt},
         {.device_id = {},
          .title = "Hermes replied",
          .body = "Tap to open the thread.",
          .thread_id = "th-1",
          .category = std::nullopt,
          .approval = std::nullopt,
          .quiet = false},
         {.thread_id = "th-1", .title = "Hermes replied", .body = "Done.", .approval = std::nullopt}},
        {"an approval request",
         {.thread_id = "th-2",
          .title = "Hermes asks",
          .thread_title = "Run rm -rf build?",
          .text = "rm -rf build",
          .approval = ApprovalNote{.id = "ap-1", .category = "VARNEL_APPROVAL", .quiet = false}},
         {.device_id = {},
          .title = "Hermes asks",
          .body = "Tap to see what it wants to run.",
          .thread_id = "th-2",
          .category = "VARNEL_APPROVAL",
          .approval = "ap-1",
          .quiet = false},
         {.thread_id = "th-2", .title = "Run rm -rf build?", .body = "rm -rf build", .approval = "ap-1"}},
        {"what became of an approval",
         {.thread_id = "th-2",
          .title = "Hermes",
          .thread_title = "Approved once",
          .text = "It ran.",
          .approval = ApprovalNote{.id = "ap-1", .category = std::nullopt, .quiet = true}},
         {.device_id = {},
          .title = "Hermes",
          .body = "Tap to open the thread.",
          .thread_id = "th-2",
          .category = std::nullopt,
          .approval = "ap-1",
          .quiet = true},
         {.thread_id = "th-2", .title = "Approved once", .body = "It ran.", .approval = std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command(Command::NotifyReply{.note = c.note});
        const auto frames = take();
        ASSERT_EQ(frames.size(), 3u) << "the home-paired device the relay doesn't know gets none";
        const std::vector<std::string> addressed = {std::string(device_id), "relay-1", "dev-broken"};
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // The three headers differ only in the device id, so the expected one is copied and
            // completed for each frame.
            auto visible = c.visible;
            visible.device_id = addressed[i];
            EXPECT_EQ(frames[i].header.kind, Header::Kind(visible)) << addressed[i];
        }
        const auto opened = device_.open_notify(frames[0].body);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->thread_id, c.sealed.thread_id);
        EXPECT_EQ(opened->title, c.sealed.title);
        EXPECT_EQ(opened->body, c.sealed.body);
        EXPECT_EQ(opened->approval, c.sealed.approval);

        // The same arguments as in the constructor give the same keys again, so the test can open
        // the part as that device would.
        const auto home_keys = store::keys(device_with("lan_0000000000000001", 10, true));
        // Must stop the test on an empty body, because subspan(1) below needs at least one byte to
        // skip.
        ASSERT_FALSE(frames[1].body.empty());
        // The associated data names the lan_ id although the frame is addressed to relay-1; with
        // the relay's id in it the part would not open.
        const auto home_opened =
            proto::open(home_keys->kM2W, varnel::crypto::bytes_of(proto::notify_aad("lan_0000000000000001")),
                        std::span(frames[1].body).subspan(1));
        EXPECT_TRUE(home_opened) << "sealed for the home-paired device under its own id";
        EXPECT_TRUE(frames[2].body.empty()) << "a device whose keys don't decode gets the visible part only";
    }
}

// The device lan_0000000000000002 is left in place, so the empty result shows that having a device
// is not enough: the relay must know it.
TEST_F(ConnNotify, NotificationsAreNotSentWithoutDevicesTheRelayKnows) {
    command(Command::Remove{.device_id = std::string(device_id)});
    command(Command::Remove{.device_id = "relay-1"});
    command(Command::Remove{.device_id = "lan_0000000000000001"});
    command(Command::Remove{.device_id = "dev-broken"});
    // Drops whatever the removals sent, so that the last check sees only what the notification
    // causes.
    take();
    command(Command::NotifyReply{
        .note = {.thread_id = "t", .title = "x", .thread_title = {}, .text = "y", .approval = {}}});
    EXPECT_TRUE(take().empty());
}

} // namespace
