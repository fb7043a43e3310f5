// The device simulator against known answers worked out with an independent implementation of the same
// primitives (X25519 keys of RFC 7748, section 6.1, as the device's and the Mac's; nonces 00..0f and 10..1f),
// so that a mistake shared by the simulator and the Mac's side (a label, an argument order, a direction)
// cannot pass unseen.

#include "common/encoding.hpp"
#include "relay-proto/exchange.hpp"
#include "tests/support/device/device_sim.hpp"

#include <gtest/gtest.h>
#include <numeric>

namespace {

namespace proto = varnel_relay_proto;
using varnel_test::DeviceSim;

// Calling value() here makes a literal that does not decode throw, so a mistyped vector stops the
// test instead of feeding it wrong bytes.
std::vector<std::uint8_t> from_hex(std::string_view text) {
    return varnel::encoding::from_hex(text).value();
}

// Everything the device would otherwise vary is pinned here: the private key, the nonce, the name
// and the id. That is what lets the tests below compare whole messages and keys byte for byte.
// Changing any of these inputs means working out the expected strings again.
DeviceSim known_device() {
    const auto secret_bytes = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    // The fixed-extent span does not check the vector's size, so the literal must decode to at
    // least 32 bytes; its 64 hex digits give exactly 32.
    const proto::pair::Key secret(std::span<const std::uint8_t, 32>(secret_bytes.data(), 32));
    proto::pair::Nonce nonce{};
    // Counts up from 0, so the 16 bytes are 00 to 0f and show up in the Reveal as
    // "AAECAwQFBgcICQoLDA0ODw==".
    std::iota(nonce.begin(), nonce.end(), 0);
    DeviceSim device(secret, nonce, "Ada's Watch");
    device.set_device_id("dev-7");
    return device;
}

// The Mac's public key and nonce of the known answers.
constexpr std::string_view known_hello_reply =
    R"({"macPublicKey":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=","macNonce":"EBESExQVFhcYGRobHB0eHw=="})";

std::string hex_of(const proto::pair::Key& key) {
    return varnel::encoding::hex(key.bytes());
}

// Follows the device through pairing in protocol order. The Hello and the Reveal depend only on
// the device's own key, nonce and name, so they are checked before any reply is taken; the check
// code and both keys also need the Mac's key and nonce.
TEST(DeviceSim, PairsToTheKnownCheckCodeAndKeys) {
    DeviceSim device = known_device();
    EXPECT_EQ(device.hello(),
              R"({"commit":"BLfVnAkQwH87aMQbkCWZtm+7glkYVt9Uifyo+MHnry4=","deviceName":"Ada's Watch"})");
    // The same 32 bytes appear again in the Reveal, there in base64: the hex 8520f0 at the start
    // is "hSDw" in the message.
    EXPECT_EQ(varnel::encoding::hex(device.public_key()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(device.reveal(), R"({"watchPublicKey":"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",)"
                               R"("watchNonce":"AAECAwQFBgcICQoLDA0ODw=="})");

    // This must succeed before the keys are looked at, because the lines below dereference them;
    // ASSERT leaves the test here if the reply is refused.
    ASSERT_TRUE(device.take_hello_reply(known_hello_reply));
    EXPECT_EQ(device.check_code(), "902044");
    ASSERT_TRUE(device.keys());
    // The two directions are compared separately, so swapping the keys fails even though both come
    // from the same pairing.
    EXPECT_EQ(hex_of(device.keys()->kW2M),
              "0e877cd692f90a16f510eab6f27b3f27862325a61f6a59c1fe410a8c1884f6d4");
    EXPECT_EQ(hex_of(device.keys()->kM2W),
              "7dbc951c204ada096286e0c9724816bf8a5f969656e61491dae6d5f2db6934d0");
}

// Each reply is unusable in its own way: the nonce is missing, the key is too short ("AAAA"
// decodes to three bytes), the key is low-order, or the text is not JSON.
TEST(DeviceSim, RefusesAnUnusableHelloReply) {
    for (
        const std::string_view reply : {
            R"({"macPublicKey":"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08="})",
            R"({"macPublicKey":"AAAA","macNonce":"EBESExQVFhcYGRobHB0eHw=="})",
            // A low-order key: the shared secret would be all zeros.
            R"({"macPublicKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","macNonce":"EBESExQVFhcYGRobHB0eHw=="})",
            "not json",
        }) {
        // A fresh device for each reply, so that nothing kept from one case can decide the next.
        DeviceSim device = known_device();
        EXPECT_FALSE(device.take_hello_reply(reply)) << reply;
        // A refusal must also leave nothing half done: neither keys nor a check code may exist
        // after it.
        EXPECT_FALSE(device.keys()) << reply;
        EXPECT_FALSE(device.check_code()) << reply;
    }
}

// Goes through the three kinds of sealed answer the device opens: the pairing result, a whole
// response and one record of a stream. Taking the known reply first gives the device the keys
// these fixed bytes were sealed for.
TEST(DeviceSim, OpensTheKnownSealedAnswers) {
    DeviceSim device = known_device();
    ASSERT_TRUE(device.take_hello_reply(known_hello_reply));

    // The adjacent raw strings join into one JSON document, so no separator may slip in between
    // the pieces.
    const auto result = device.open_pair_result(
        R"({"sealed":"ZGVmZ2hpamtsbW5v0OcY5plhwmFWLtdhaP76FZW90fZ+ZPNRbaKwQNbQvd7rof/W23KjCiN2jmysF/HvWKuN9Ky00iwF5SW)"
        R"(16sIROEBRbxNTRH4EK0DK1MoHlJdZAhveHQWAhRkR6YXyJGhHGMwIx5bFpTZJzh2G5XETh+FQEm+GQ5tv7KWWMCPhkP/IOZ+nhmPr)"
        R"(z02GCelBirWz64X2V/hLlGjW8ad3kZ9rG6/7Po7/fTwYPA=="})");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->device_id, "dev-7");
    EXPECT_EQ(result->device_token, "tok");
    EXPECT_EQ(result->relay_url, "https://relay.example");
    EXPECT_EQ(result->server_url, "http://192.168.1.20:8787");
    EXPECT_EQ(result->server_token, "st");
    EXPECT_EQ(result->host_name, "Studio");
    EXPECT_EQ(device.device_id(), "dev-7");

    const auto response = from_hex("01c8c9cacbcccdcecfd0d1d2d303c77faf8328372b754777adbb762aa55c5aad7df2afce8"
                                   "9552fb8700c3a85ec05f69882afb32a09"
                                   "22165c5ab7682fcafdc5cbaf5d0a388e7f423ed2768936afc5aabaca7005abfaca3d75d0f"
                                   "9d641bee501d6c01cc201d9ac43d9dbdc"
                                   "563a39238c596dc8d971e3");
    const auto answer = device.open_response("req-1", response);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, "req-1");
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->headers, (std::map<std::string, std::string>{{"content-type", "application/json"}}));
    EXPECT_EQ(answer->body, R"({"ok":true})");
    // The bytes that just opened for "req-1" are tried under another id, so only the id can be the
    // cause of the refusal.
    EXPECT_FALSE(device.open_response("req-2", response)) << "bound to its request";

    const auto record =
        from_hex("000000520132333435363738393a3b3c3dae7ff869732990b5cf71794fa5bff08a8685d148e897e28"
                 "ce39cfdf3156b31db54b603434ff125b42a6a72af88c778c421ee35151a9216da4808ce336965e0f"
                 "aaf3d0d2e3c");
    const auto chunk = device.open_stream_record("req-2", 3, record);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->body, "data: x\n\n");
    EXPECT_TRUE(chunk->headers.empty());
    // Same request and same bytes, with only the position moved from 3 to 4; a record that was
    // reordered or replayed elsewhere in the stream must not open.
    EXPECT_FALSE(device.open_stream_record("req-2", 4, record)) << "bound to its place in the stream";
}

TEST(DeviceSim, SealsRequestsWithAFreshIdAndTheClocksStamp) {
    DeviceSim device = known_device();
    ASSERT_TRUE(device.take_hello_reply(known_hello_reply));
    // A fixed clock makes the stamp an exact value to compare, both in what seal_request returns
    // and inside the envelope.
    device.set_clock([] { return std::uint64_t{1'700'000'000'000}; });

    const auto first =
        device.seal_request({.method = "POST",
                             .path = "/captures?x=1",
                             .headers = {{"x-varnel-client", "watch"}, {"content-type", "a/b"}},
                             .body = "payload"});
    // An empty request is enough here, since only its id matters: two requests sealed by one
    // device must not share one.
    const auto second = device.seal_request({});
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.ts, 1'700'000'000'000u);

    // Opened as the Mac does, with the known device-to-Mac key.
    const auto opened =
        proto::open_envelope(device.keys()->kW2M, proto::request_aad("dev-7"), first.envelope);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->header.id, first.id);
    EXPECT_EQ(opened->header.ts, 1'700'000'000'000u);
    EXPECT_EQ(opened->header.method, "POST");
    EXPECT_EQ(opened->header.path, "/captures?x=1");
    EXPECT_EQ(opened->header.headers.at("x-varnel-client"), "watch");
    EXPECT_EQ(std::string(opened->body.begin(), opened->body.end()), "payload");
    // The device id is authenticated with the envelope though it is not part of the opened header,
    // so the right key with "dev-8" still fails.
    EXPECT_FALSE(proto::open_envelope(device.keys()->kW2M, proto::request_aad("dev-8"), first.envelope));

    // An id and a stamp given by the caller win over the generated id and the clock: the clock
    // still says 1700000000000, yet the header carries 5.
    const auto fixed = device.seal_request({.id = "r-1", .ts = 5});
    const auto fixed_opened =
        proto::open_envelope(device.keys()->kW2M, proto::request_aad("dev-7"), fixed.envelope);
    ASSERT_TRUE(fixed_opened);
    EXPECT_EQ(fixed_opened->header.id, "r-1");
    EXPECT_EQ(fixed_opened->header.ts, 5u);
}

// No fixed answers here: the simulator and the Mac's exchange each work out the code and the keys,
// and the results must agree. The order is that of the protocol, with the Mac replying to the
// commitment before it sees the revealed key and nonce.
TEST(DeviceSim, PairsWithTheMacsExchange) {
    DeviceSim device("Watch");
    proto::pair::Exchange mac;
    const auto hello = mac.on_hello(varnel_test::bytes(device.hello()));
    ASSERT_TRUE(hello);
    ASSERT_TRUE(device.take_hello_reply(hello->reply));
    ASSERT_TRUE(mac.on_reveal(varnel_test::bytes(device.reveal())));
    EXPECT_EQ(device.check_code(), mac.agreement()->check_code);
    EXPECT_TRUE(device.keys()->kW2M == mac.agreement()->keys.kW2M);
    EXPECT_TRUE(device.keys()->kM2W == mac.agreement()->keys.kM2W);
}

} // namespace
