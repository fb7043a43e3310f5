#include "common/encoding.hpp"
#include "relay-proto/pair.hpp"
#include "relay-proto/random.hpp"
#include "relay-proto/seal.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <regex>

using namespace varnel_relay_proto;
using varnel::crypto::bytes_of;

namespace {

std::vector<std::uint8_t> concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The device's side, written from the wire format with the primitives alone, so that a mistake in the Mac's
// composition (an argument order, a label, a direction) shows as a mismatch.
struct DeviceSimulator {
    pair::Key secret;
    pair::PublicKey public_key{};
    pair::Nonce nonce{};

    DeviceSimulator() {
        fill_random(secret.writable());
        fill_random(nonce);
        public_key = varnel::crypto::x25519_public_key(secret);
    }

    pair::Hash commit() const {
        return varnel::crypto::sha256(concat({bytes_of(pair::commitment_label), public_key, nonce}));
    }

    pair::Hash transcript(const pair::PublicKey& mac_public, const pair::Nonce& mac_nonce) const {
        return varnel::crypto::sha256(
            concat({bytes_of(pair::transcript_label), public_key, mac_public, nonce, mac_nonce}));
    }

    static std::string code(const pair::Hash& transcript) {
        const auto d = varnel::crypto::sha256(concat({bytes_of(pair::check_code_label), transcript}));
        const std::uint32_t v = (std::uint32_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
        return fmt::format("{:06}", v % 1000000);
    }

    pair::SessionKeys keys(const pair::PublicKey& mac_public, const pair::Hash& transcript) const {
        const auto shared = varnel::crypto::x25519(secret, mac_public);
        EXPECT_TRUE(shared);
        const auto prk = varnel::crypto::hkdf_sha256_extract(transcript, shared->bytes());
        pair::SessionKeys out;
        varnel::crypto::hkdf_sha256_expand(prk, bytes_of("varnel-e2e-v1 watch-to-mac"), out.kW2M.writable());
        varnel::crypto::hkdf_sha256_expand(prk, bytes_of("varnel-e2e-v1 mac-to-watch"), out.kM2W.writable());
        return out;
    }
};

pair::Hash random_hash() {
    pair::Hash out{};
    fill_random(out);
    return out;
}

} // namespace

TEST(Pair, MacAndDeviceAgreeOnKeysAndCheckCode) {
    const DeviceSimulator device;
    const auto commit = device.commit();

    const auto mac = pair::KeyPair::generate();
    EXPECT_TRUE(pair::ct_eq(pair::commitment(device.public_key, device.nonce), commit));
    const auto transcript = pair::transcript(device.public_key, mac.public_key(), device.nonce, mac.nonce());
    const auto mac_keys = pair::session_keys(mac.secret(), device.public_key, transcript);
    ASSERT_TRUE(mac_keys);

    const auto device_transcript = device.transcript(mac.public_key(), mac.nonce());
    EXPECT_EQ(transcript, device_transcript);
    EXPECT_EQ(pair::check_code(transcript), DeviceSimulator::code(device_transcript));
    const auto device_keys = device.keys(mac.public_key(), device_transcript);
    EXPECT_TRUE(mac_keys->kW2M == device_keys.kW2M);
    EXPECT_TRUE(mac_keys->kM2W == device_keys.kM2W);
    EXPECT_FALSE(mac_keys->kW2M == mac_keys->kM2W);

    // Each direction's key works for that direction only.
    const Bytes request = seal(device_keys.kW2M, bytes_of(request_aad("dev-1")), bytes_of("ping"));
    EXPECT_TRUE(open(mac_keys->kW2M, bytes_of(request_aad("dev-1")), request));
    EXPECT_FALSE(open(mac_keys->kM2W, bytes_of(request_aad("dev-1")), request));
    const Bytes result = seal(mac_keys->kM2W, bytes_of(pair_result_label), bytes_of("{}"));
    EXPECT_TRUE(open(device_keys.kM2W, bytes_of(pair_result_label), result));
    EXPECT_FALSE(open(device_keys.kW2M, bytes_of(pair_result_label), result));
}

TEST(Pair, ArgumentOrderIsPartOfTheProtocol) {
    const DeviceSimulator device;
    const auto mac = pair::KeyPair::generate();
    const auto code =
        pair::check_code(pair::transcript(device.public_key, mac.public_key(), device.nonce, mac.nonce()));
    EXPECT_NE(code, pair::check_code(
                        pair::transcript(mac.public_key(), device.public_key, device.nonce, mac.nonce())));
    EXPECT_NE(code, pair::check_code(
                        pair::transcript(device.public_key, mac.public_key(), mac.nonce(), device.nonce)));
    // A commitment to another key or another nonce does not match.
    EXPECT_FALSE(pair::ct_eq(pair::commitment(mac.public_key(), device.nonce), device.commit()));
    EXPECT_FALSE(pair::ct_eq(pair::commitment(device.public_key, mac.nonce()), device.commit()));
}

TEST(Pair, CheckCodeIsAlwaysSixDigitsZeroPadded) {
    bool saw_leading_zero = false;
    for (int i = 0; i < 200; ++i) {
        const auto transcript = random_hash();
        const std::string code = pair::check_code(transcript);
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code, DeviceSimulator::code(transcript));
        saw_leading_zero |= code[0] == '0';
    }
    // One code in ten starts with a zero: 200 draws without one would be a 1 in 10^9 event.
    EXPECT_TRUE(saw_leading_zero);
}

TEST(Pair, LowOrderDeviceKeyGivesNoSessionKeys) {
    const auto mac = pair::KeyPair::generate();
    const auto transcript = random_hash();
    pair::PublicKey low_order{};
    EXPECT_FALSE(pair::session_keys(mac.secret(), low_order, transcript));
    low_order[0] = 1;
    EXPECT_FALSE(pair::session_keys(mac.secret(), low_order, transcript));
}

TEST(Pair, ConstantTimeEquality) {
    const std::vector<std::uint8_t> a32(32, 7);
    auto b32 = a32;
    b32.back() = 8;
    const std::uint8_t three[] = {1, 2, 3};
    const std::uint8_t four[] = {1, 2, 3, 4};
    EXPECT_FALSE(pair::ct_eq(three, four));
    EXPECT_TRUE(pair::ct_eq({}, {}));
    EXPECT_FALSE(pair::ct_eq(a32, b32));
    EXPECT_TRUE(pair::ct_eq(a32, a32));
}

TEST(Pair, KeyPairIsFreshEachTimeAndWipedWhenDropped) {
    const auto one = pair::KeyPair::generate();
    const auto two = pair::KeyPair::generate();
    EXPECT_FALSE(one.secret() == two.secret());
    EXPECT_NE(one.nonce(), two.nonce());
    EXPECT_EQ(one.public_key(), varnel::crypto::x25519_public_key(one.secret()));

    alignas(pair::KeyPair) std::array<std::byte, sizeof(pair::KeyPair)> storage{};
    auto* held = new (storage.data()) pair::KeyPair(pair::KeyPair::generate());
    const auto offset = reinterpret_cast<const std::byte*>(held->secret().bytes().data()) - storage.data();
    const auto secret_bytes = std::span(storage).subspan(static_cast<std::size_t>(offset), 32);
    ASSERT_FALSE(std::ranges::all_of(secret_bytes, [](std::byte b) { return b == std::byte{0}; }));
    std::destroy_at(held);
    EXPECT_TRUE(std::ranges::all_of(secret_bytes, [](std::byte b) { return b == std::byte{0}; }));
}

TEST(Pair, HelloReplyIsCompactJsonOfBothValues) {
    const auto mac = pair::KeyPair::generate();
    const std::string reply = pair::write_hello_reply({mac.public_key(), mac.nonce()});
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        reply, match,
        std::regex(R"re(\{"macPublicKey":"([A-Za-z0-9+/]{43}=)","macNonce":"([A-Za-z0-9+/]{22}==)"\})re")))
        << reply;
    EXPECT_EQ(varnel::encoding::from_base64(match[1].str()),
              std::vector<std::uint8_t>(mac.public_key().begin(), mac.public_key().end()));
    EXPECT_EQ(varnel::encoding::from_base64(match[2].str()),
              std::vector<std::uint8_t>(mac.nonce().begin(), mac.nonce().end()));
}

TEST(Pair, PairResultWritesOnlyPresentKeysInOrder) {
    EXPECT_EQ(pair::write_pair_result({"dev-1", {}, {}, "http://192.168.1.5:8788", {}, {}}),
              R"({"deviceId":"dev-1","serverUrl":"http://192.168.1.5:8788"})");
    EXPECT_EQ(
        pair::write_pair_result(
            {"dev-1", "tok", "wss://relay.example", "http://h:1", "srv\"tok", "Ann's Mac"}),
        R"({"deviceId":"dev-1","deviceToken":"tok","relayUrl":"wss://relay.example","serverUrl":"http://h:1",)"
        R"("serverToken":"srv\"tok","hostName":"Ann's Mac"})");
}
