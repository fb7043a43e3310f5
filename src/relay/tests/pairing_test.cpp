// One pairing session on each road, driven by the device simulator, its refusals, and the cleaning of the
// name a device gives itself.

#include "common/encoding.hpp"
#include "relay/home/home.hpp"
#include "relay/pairing/session.hpp"
#include "relay/store/store.hpp"
#include "tests/support/device/device_sim.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>

namespace {

namespace pairing = varnel_desktop::relay::pairing;
namespace store = varnel_desktop::relay::store;
namespace home = varnel_desktop::relay::home;
namespace proto = varnel_relay_proto;
using pairing::PairError;
using varnel_test::bytes;
using varnel_test::DeviceSim;

// Plays both sides of a pairing: a session on the Mac and a simulated device exchange hello, reply
// and reveal until both hold the same keys and check code. Only then does the session yield a
// device to store and a sealed result, which the tests open again on the device's side. The order
// is strict, and a refused message must leave the session able to finish with the device it first
// accepted. The last tests cover device ids, serials and the cleaning of names.
proto::pair::PairResult result_for(std::string device_id) {
    return {.device_id = std::move(device_id),
            .device_token = "tok",
            .relay_url = "https://relay.example",
            .server_url = "http://192.168.1.20:8787",
            .server_token = std::nullopt,
            .host_name = "Studio"};
}

// Runs the exchange to the check code.
void exchange(pairing::Session& session, DeviceSim& device) {
    // A failed fatal assertion returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    const auto reply = session.on_hello(bytes(device.hello()));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(device.take_hello_reply(*reply));
    ASSERT_TRUE(session.on_reveal(bytes(device.reveal())));
    ASSERT_TRUE(session.keys());
    // Each side works the code out for itself, so equal codes show that both saw the same
    // exchange.
    EXPECT_EQ(device.check_code(), session.keys()->check_code);
}

TEST(PairingSession, ThroughTheRelayYieldsADeviceAndAResultTheDeviceOpens) {
    pairing::Session session("RELAY-CODE", 1'000);
    DeviceSim device("  Ada's Watch ");
    // Before the reveal there are no keys, so neither a device nor a result can be had.
    EXPECT_FALSE(session.device("dev-1", "t"));
    EXPECT_FALSE(session.deliver_payload(result_for("dev-1")));
    ASSERT_NO_FATAL_FAILURE(exchange(session, device));
    // The name came in the hello with blanks around it, and is cleaned before anything is stored.
    EXPECT_EQ(session.device_name(), "Ada's Watch");

    const auto paired = session.device("dev-1", "2026-12-17T06:00:00Z");
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->device_id, "dev-1");
    EXPECT_EQ(paired->name, "Ada's Watch");
    EXPECT_FALSE(paired->local);
    EXPECT_EQ(paired->paired_at, "2026-12-17T06:00:00Z");
    // Reads the keys back from the stored form, so the check covers their encoding too. Both
    // directions are compared, since swapping them would break each later message.
    const auto keys = store::keys(*paired);
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->kW2M == device.keys()->kW2M);
    EXPECT_TRUE(keys->kM2W == device.keys()->kM2W);

    varnel_test::TempDir dir;
    auto devices = store::Store::load_from(dir.path() / "relay.json", [](std::string_view) {});
    ASSERT_TRUE(devices.add(*paired));

    const auto body = session.deliver_payload(result_for("dev-1"));
    ASSERT_TRUE(body);
    EXPECT_TRUE(body->starts_with(R"({"sealed":")")) << *body;
    const auto opened = device.open_pair_result(*body);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->device_id, "dev-1");
    EXPECT_EQ(opened->device_token, "tok");
    EXPECT_EQ(opened->server_token, std::nullopt);
    EXPECT_EQ(opened->host_name, "Studio");

    // The device's first request opens with the stored key.
    const auto request = device.seal_request({.path = "/health"});
    // The request is bound to the device id as well as to the key: the id given here has to be the
    // one in the result the device opened.
    EXPECT_TRUE(proto::open_envelope(store::keys(devices.devices()[0])->kW2M, proto::request_aad("dev-1"),
                                     request.envelope));

    // Sealed with kM2W and the pairing-result label: kW2M does not open it.
    const auto sealed = varnel::encoding::from_base64(body->substr(11, body->size() - 13));
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(
        proto::open(device.keys()->kM2W, varnel::crypto::bytes_of(proto::pair_result_label), *sealed));
    EXPECT_FALSE(
        proto::open(device.keys()->kW2M, varnel::crypto::bytes_of(proto::pair_result_label), *sealed));
}

TEST(PairingSession, OnTheHomeNetworkYieldsALocalDevice) {
    home::Open open = home::open_pairing(5'000);
    // The session ends 300,000 after the time it was opened at: 5,000 + 300,000 = 305,000.
    EXPECT_EQ(open.session.expires_at(), 305'000u);
    DeviceSim device;
    ASSERT_NO_FATAL_FAILURE(exchange(open.session, device));
    const std::string id = home::new_device_id();
    auto paired = open.session.device(id, "2026-12-17T06:00:00Z");
    ASSERT_TRUE(paired);
    // The session does not know which road it is on and leaves this false, so the caller has to
    // set it before the device is stored.
    paired->local = true;

    varnel_test::TempDir dir;
    auto devices = store::Store::load_from(dir.path() / "relay.json", [](std::string_view) {});
    ASSERT_TRUE(devices.add(*paired));
    // The device is in the store, but a lookup by relay id must not find it, as it has no relay
    // record.
    EXPECT_EQ(devices.by_relay_id(id), nullptr) << "home only";
    const auto body = open.session.deliver_payload({.device_id = id,
                                                    .device_token = std::nullopt,
                                                    .relay_url = std::nullopt,
                                                    .server_url = "http://192.168.1.20:8787",
                                                    .server_token = std::nullopt,
                                                    .host_name = std::nullopt});
    ASSERT_TRUE(body);
    const auto opened = device.open_pair_result(*body);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->device_id, id);
    // What was left out of the result stays absent on the device's side and does not turn into an
    // empty text.
    EXPECT_EQ(opened->device_token, std::nullopt);
}

// Sends wrong messages at each stage and then completes the pairing, to show that a refusal
// changes nothing.
TEST(PairingSession, RefusalsLeaveTheSessionAsItWas) {
    DeviceSim device;
    // Valid base64 of 31 bytes, so that the length of the commitment is what is refused and not
    // its encoding.
    const std::string commit_31 = varnel::encoding::base64(std::vector<std::uint8_t>(31, 7));
    pairing::Session session("c", 1);

    EXPECT_EQ(session.on_reveal(bytes(device.reveal())).error(), PairError::reveal_before_hello);
    EXPECT_EQ(session.on_hello(bytes("{}")).error(), PairError::bad_hello);
    EXPECT_EQ(session.on_hello(bytes(R"({"commit":")" + commit_31 + R"(","deviceName":"x"})")).error(),
              PairError::bad_commit);
    // Neither malformed hello was taken as the first one, so a good hello may still follow.
    EXPECT_FALSE(session.greeted());

    // A bad commitment, then a good hello: accepted.
    const auto reply = session.on_hello(bytes(device.hello()));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(device.take_hello_reply(*reply));

    // A second hello with another commitment: refused, the first commitment and key pair stay.
    DeviceSim other;
    // Were the second hello accepted, another device could take over a session that is already
    // under way.
    EXPECT_EQ(session.on_hello(bytes(other.hello())).error(), PairError::second_hello);

    // A nonce of 15 bytes, then another key than committed.
    const std::string short_nonce = R"({"watchPublicKey":")" + varnel::encoding::base64(device.public_key()) +
                                    R"(","watchNonce":")" +
                                    varnel::encoding::base64(std::vector<std::uint8_t>(15, 1)) + R"("})";
    // The key is the right one and the nonce too short. The answer is bad_reveal, so the form is
    // checked before the commitment is compared.
    EXPECT_EQ(session.on_reveal(bytes(short_nonce)).error(), PairError::bad_reveal);
    EXPECT_EQ(session.on_reveal(bytes("[]")).error(), PairError::bad_reveal);
    // Well formed, but from the other device, whose key and nonce do not match the accepted
    // commitment.
    EXPECT_EQ(session.on_reveal(bytes(other.reveal())).error(), PairError::commit_mismatch);
    EXPECT_FALSE(session.keys());

    // The device that sent the accepted hello still completes, with the code it computed from the first
    // reply.
    ASSERT_TRUE(session.on_reveal(bytes(device.reveal())));
    EXPECT_EQ(session.keys()->check_code, device.check_code());
    EXPECT_EQ(session.on_reveal(bytes(device.reveal())).error(), PairError::already_revealed);
    // Even the accepted device's own hello is refused when repeated after the reveal.
    EXPECT_EQ(session.on_hello(bytes(device.hello())).error(), PairError::second_hello);
    EXPECT_EQ(varnel_relay_proto::pair::error_code(PairError::commit_mismatch), "commit_mismatch");
}

TEST(PairingSession, GivesNoDeviceUnderAMalformedId) {
    pairing::Session session("c", 1);
    DeviceSim device;
    ASSERT_NO_FATAL_FAILURE(exchange(session, device));
    // Blanks, slashes, line breaks and letters outside ASCII are refused, as is the empty id; the
    // exchange is complete, so the id is the only cause.
    for (const std::string_view id : {"", "dev 1", "dev/1", "dev-1\n", "dév"}) {
        EXPECT_FALSE(session.device(id, "t")) << id;
    }
    // The longest id allowed has 64 characters.
    EXPECT_FALSE(session.device(std::string(65, 'x'), "t"));
    EXPECT_TRUE(session.device(std::string(64, 'x'), "t"));
}

// Sessions made directly and through open_pairing draw from the same counter. The exact steps of
// one hold because no other session is made in between.
TEST(PairingSession, EachSessionTakesTheNextSerial) {
    const pairing::Session first("a", 1);
    const pairing::Session second("b", 1);
    const home::Open third = home::open_pairing(0);
    EXPECT_GE(first.serial(), 1u);
    EXPECT_EQ(second.serial(), first.serial() + 1);
    EXPECT_EQ(third.session.serial(), second.serial() + 1);
    EXPECT_FALSE(first.answered());
}

TEST(CleanName, FollowsItsCases) {
    struct Case {
        std::string raw;
        std::string cleaned;
    };
    // Control characters become blanks, while marks of text direction vanish without a gap. The
    // limit of 64 counts characters, not bytes, so 60 letters leave room for four of the five
    // accented ones. The cut comes before the last trim: 63 letters and a blank make 64, and then
    // the blank goes. Wide blanks and line separators are trimmed at the ends, but a no-break
    // space inside stays. A name with nothing left gets the default.
    const Case cases[] = {
        {"  Ada\aWatch  ", "Ada Watch"},
        {"Ada\u202E's Watch", "Ada's Watch"},
        {"\u2066Ada\u2069 \u202AWatch\u202C", "Ada Watch"},
        {std::string(70, 'w'), std::string(64, 'w')},
        {std::string(63, 'w') + "  tail", std::string(63, 'w')},
        {" \t\x01\x7f\u0085 ", "Apple Watch"},
        {"", "Apple Watch"},
        {"\u3000Büro\u00a0⌚\u2028", "Büro\u00a0⌚"},
        {std::string(60, 'a') + "ééééé", std::string(60, 'a') + "éééé"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pairing::clean_name(c.raw), c.cleaned) << c.raw;
    }
}

} // namespace
