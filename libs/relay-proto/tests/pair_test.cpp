/*
 * Runs the Mac's side of a pairing against a simulated device and checks that both reach the same
 * session keys and six-digit check code. The device commits to its public key and nonce in a
 * hello, the Mac answers with its own pair, and the device then reveals what it committed to; a
 * transcript hash over all four values feeds the keys and the code. Early tests take the functions
 * one by one, then come the JSON messages, and the last ones drive pair::Exchange, which reaches
 * an agreement only after a hello and a matching reveal.
 */
#include "common/encoding.hpp"
#include "common/json_reader.hpp"
#include "relay-proto/exchange.hpp"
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

// Joins the parts without lengths or separators, so the order of the arguments is all that tells
// them apart in the hashed bytes. Swapping two parts of equal size gives a different digest and no
// error.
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

    // The public key is computed from the secret, so the secret must be filled first.
    DeviceSimulator() {
        fill_random(secret.writable());
        fill_random(nonce);
        public_key = varnel::crypto::x25519_public_key(secret);
    }

    // What the device sends before it has seen the Mac's key. It binds the device to its key and
    // nonce without showing them, so neither can be chosen to suit the Mac's answer.
    pair::Hash commit() const {
        return varnel::crypto::sha256(concat({bytes_of(pair::commitment_label), public_key, nonce}));
    }

    // Both public keys come first and then both nonces, the device's before the Mac's each time.
    // Both sides must hash them in this same order, whoever computes it.
    pair::Hash transcript(const pair::PublicKey& mac_public, const pair::Nonce& mac_nonce) const {
        return varnel::crypto::sha256(
            concat({bytes_of(pair::transcript_label), public_key, mac_public, nonce, mac_nonce}));
    }

    // Reads the first four bytes of the digest as a big-endian number and keeps its last six
    // decimal digits. Bytes 00 0F 42 45 are 1000005, which leaves 5 and gives "000005".
    static std::string code(const pair::Hash& transcript) {
        const auto d = varnel::crypto::sha256(concat({bytes_of(pair::check_code_label), transcript}));
        // The first byte is widened before the shift: as a plain int, a value of 128 or more moved
        // up by 24 bits would reach the sign bit.
        const std::uint32_t v = (std::uint32_t{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
        return fmt::format("{:06}", v % 1000000);
    }

    // The transcript goes into the extract step together with the X25519 secret, so two sides that
    // saw different keys or nonces end up with different session keys.
    pair::SessionKeys keys(const pair::PublicKey& mac_public, const pair::Hash& transcript) const {
        const auto shared = varnel::crypto::x25519(secret, mac_public);
        EXPECT_TRUE(shared);
        const auto prk = varnel::crypto::hkdf_sha256_extract(transcript, shared->bytes());
        pair::SessionKeys out;
        // The two labels are spelled out here instead of being taken from the Mac's code, so a
        // changed or swapped label there makes the keys differ.
        varnel::crypto::hkdf_sha256_expand(prk, bytes_of("varnel-e2e-v1 watch-to-mac"), out.kW2M.writable());
        varnel::crypto::hkdf_sha256_expand(prk, bytes_of("varnel-e2e-v1 mac-to-watch"), out.kM2W.writable());
        return out;
    }
};

// Stands in for a transcript where a test needs many different ones and no key pairs behind them.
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
    // The Mac's check at the reveal: it recomputes the commitment from the revealed key and nonce
    // and compares it with the one received earlier.
    EXPECT_TRUE(pair::ct_eq(pair::commitment(device.public_key, device.nonce), commit));
    const auto transcript = pair::transcript(device.public_key, mac.public_key(), device.nonce, mac.nonce());
    const auto mac_keys = pair::session_keys(mac.secret(), device.public_key, transcript);
    // mac_keys is empty when no keys can be agreed, and the comparisons below dereference it.
    ASSERT_TRUE(mac_keys);

    const auto device_transcript = device.transcript(mac.public_key(), mac.nonce());
    EXPECT_EQ(transcript, device_transcript);
    EXPECT_EQ(pair::check_code(transcript), DeviceSimulator::code(device_transcript));
    const auto device_keys = device.keys(mac.public_key(), device_transcript);
    EXPECT_TRUE(mac_keys->kW2M == device_keys.kW2M);
    EXPECT_TRUE(mac_keys->kM2W == device_keys.kM2W);
    // With one key for both directions, a message could be sent back to its sender and would still
    // open.
    EXPECT_FALSE(mac_keys->kW2M == mac_keys->kM2W);

    // Each direction's key works for that direction only.
    const Bytes request = seal(device_keys.kW2M, bytes_of(request_aad("dev-1")), bytes_of("ping"));
    EXPECT_TRUE(open(mac_keys->kW2M, bytes_of(request_aad("dev-1")), request));
    // The associated data and the sealed bytes are those of the line above, so only the key can
    // cause the refusal.
    EXPECT_FALSE(open(mac_keys->kM2W, bytes_of(request_aad("dev-1")), request));
    const Bytes result = seal(mac_keys->kM2W, bytes_of(pair_result_label), bytes_of("{}"));
    EXPECT_TRUE(open(device_keys.kM2W, bytes_of(pair_result_label), result));
    EXPECT_FALSE(open(device_keys.kW2M, bytes_of(pair_result_label), result));
}

// Swaps first the two public keys and then the two nonces. The swapped values have the same types
// and sizes, so the compiler accepts a mix-up and only the resulting code gives it away.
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
        // Random transcripts suffice, as the code depends on nothing else.
        const std::string code = pair::check_code(transcript);
        // Must hold before code[0] is read further down.
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code, DeviceSimulator::code(transcript));
        saw_leading_zero |= code[0] == '0';
    }
    // One code in ten starts with a zero: 200 draws without one would be a 1 in 10^9 event.
    EXPECT_TRUE(saw_leading_zero);
}

// A private X25519 scalar is clamped to a multiple of 8, which sends points of low order to zero
// whatever the secret is. session_keys must give nothing in that case instead of keys derived from
// a known value.
TEST(Pair, LowOrderDeviceKeyGivesNoSessionKeys) {
    const auto mac = pair::KeyPair::generate();
    const auto transcript = random_hash();
    pair::PublicKey low_order{};
    EXPECT_FALSE(pair::session_keys(mac.secret(), low_order, transcript));
    // X25519 coordinates are little-endian, so this sets the coordinate to 1, another point of low
    // order.
    low_order[0] = 1;
    EXPECT_FALSE(pair::session_keys(mac.secret(), low_order, transcript));
}

TEST(Pair, ConstantTimeEquality) {
    const std::vector<std::uint8_t> a32(32, 7);
    auto b32 = a32;
    // The difference sits in the last byte, so a comparison that stopped before the end would
    // wrongly report equality.
    b32.back() = 8;
    const std::uint8_t three[] = {1, 2, 3};
    const std::uint8_t four[] = {1, 2, 3, 4};
    // Different lengths are unequal even though the shorter input is a prefix of the longer one.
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

    // The key pair is built inside a buffer that the test owns, so its bytes can still be looked
    // at after the destructor has run.
    alignas(pair::KeyPair) std::array<std::byte, sizeof(pair::KeyPair)> storage{};
    auto* held = new (storage.data()) pair::KeyPair(pair::KeyPair::generate());
    // Finds where the secret lies within the object. This works because KeyPair holds the secret's
    // bytes in itself; a secret kept on the heap would give an offset outside the buffer.
    const auto offset = reinterpret_cast<const std::byte*>(held->secret().bytes().data()) - storage.data();
    const auto secret_bytes = std::span(storage).subspan(static_cast<std::size_t>(offset), 32);
    // The buffer starts out as zeros, so this shows that the secret was written here. Without it
    // the check after the destructor could pass on bytes that were never set.
    ASSERT_FALSE(std::ranges::all_of(secret_bytes, [](std::byte b) { return b == std::byte{0}; }));
    std::destroy_at(held);
    EXPECT_TRUE(std::ranges::all_of(secret_bytes, [](std::byte b) { return b == std::byte{0}; }));
}

// Matches the entire text, so a space or a further key fails. Base64 turns 32 bytes into 43
// characters and one "=", and 16 bytes into 22 characters and "==".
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
    // Fields left empty are omitted entirely, neither null nor "". Of the six fields only the
    // device id and the server's URL are given here.
    EXPECT_EQ(pair::write_pair_result({"dev-1", {}, {}, "http://192.168.1.5:8788", {}, {}}),
              R"({"deviceId":"dev-1","serverUrl":"http://192.168.1.5:8788"})");
    EXPECT_EQ(
        pair::write_pair_result(
            {"dev-1", "tok", "wss://relay.example", "http://h:1", "srv\"tok", "Ann's Mac"}),
        R"({"deviceId":"dev-1","deviceToken":"tok","relayUrl":"wss://relay.example","serverUrl":"http://h:1",)"
        R"("serverToken":"srv\"tok","hostName":"Ann's Mac"})");
}

namespace {

// An expected std::nullopt means that the message must be refused. The texts are returned as they
// stand in the JSON: "Y29t" stays "Y29t", since decoding the base64 is a later step with an error
// of its own.
struct HelloCase {
    std::string_view name;
    std::string_view json;
    std::optional<pair::Hello> expected;
};

const HelloCase hello_cases[] = {
    {"both fields", R"({"commit":"Y29t","deviceName":"Ann's Watch"})", pair::Hello{"Y29t", "Ann's Watch"}},
    {"an extra key and white space", " {\"x\":{\"y\":[]},\"deviceName\":\"W\",\"commit\":\"Yw==\"}\n",
     pair::Hello{"Yw==", "W"}},
    {"deviceName missing", R"({"commit":"Y29t"})", std::nullopt},
    {"commit a number", R"({"commit":5,"deviceName":"W"})", std::nullopt},
    {"commit null", R"({"commit":null,"deviceName":"W"})", std::nullopt},
    {"commit twice", R"({"commit":"Y29t","commit":"Y29t","deviceName":"W"})", std::nullopt},
    {"something after the object", R"({"commit":"Y29t","deviceName":"W"},)", std::nullopt},
    {"an array", R"(["Y29t","W"])", std::nullopt},
    {"not JSON", "commit=Y29t", std::nullopt},
    {"empty", "", std::nullopt},
};

} // namespace

TEST(Pair, ReadsHelloAndRevealStrictly) {
    for (const auto& c : hello_cases) {
        EXPECT_EQ(pair::read_hello(bytes_of(c.json)), c.expected) << c.name;
    }
    // The keys come in the other order and with an extra one whose value is a number. Fields are
    // found by name, and a key that a reveal does not have is ignored whatever its type.
    EXPECT_EQ(pair::read_reveal(bytes_of(R"({"watchNonce":"bm9u","watchPublicKey":"a2V5","deviceName":1})")),
              (pair::Reveal{"a2V5", "bm9u"}));
    EXPECT_FALSE(pair::read_reveal(bytes_of(R"({"watchPublicKey":"a2V5"})")));
    EXPECT_FALSE(pair::read_reveal(bytes_of(R"({"watchPublicKey":"a2V5","watchNonce":[]})")));
}

namespace {

using varnel::encoding::base64;

std::vector<std::uint8_t> body(const std::string& json) {
    return {json.begin(), json.end()};
}

// The doubled braces are fmt's escape for literal ones. The name is put in unescaped, so a caller
// must not pass text with quotes, backslashes or control characters.
std::string hello_json(std::string_view commit_b64, std::string_view name = "Ann's Watch") {
    return fmt::format(R"({{"commit":"{}","deviceName":"{}"}})", commit_b64, name);
}

// Takes spans of any length on purpose, so that a test can send a 15-byte nonce or a 33-byte key.
std::string reveal_json(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
    return fmt::format(R"({{"watchPublicKey":"{}","watchNonce":"{}"}})", base64(key), base64(nonce));
}

struct MacReply {
    pair::PublicKey public_key{};
    pair::Nonce nonce{};
};

// What the device reads from the HelloReply.
MacReply read_reply(const std::string& reply) {
    const auto value = varnel::json::parse(reply);
    EXPECT_TRUE(value);
    MacReply out;
    const auto key = varnel::encoding::from_base64(value->find("macPublicKey")->text);
    const auto nonce = varnel::encoding::from_base64(value->find("macNonce")->text);
    // An X25519 key has 32 bytes and the nonce 16, the sizes of the arrays that the copies below
    // fill.
    EXPECT_TRUE(key && key->size() == 32 && nonce && nonce->size() == 16);
    std::ranges::copy(*key, out.public_key.begin());
    std::ranges::copy(*nonce, out.nonce.begin());
    return out;
}

} // namespace

// The device knows the Mac's key and nonce only from the reply text, as it would over the wire,
// and works out its own code and keys from them.
TEST(Exchange, DeviceAndMacRunAWholePairing) {
    const DeviceSimulator device;
    pair::Exchange mac;

    const auto hello = mac.on_hello(body(hello_json(base64(device.commit()))));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->device_name, "Ann's Watch");
    const MacReply reply = read_reply(hello->reply);
    // The hello alone settles nothing: the Mac does not know the device's key until the reveal.
    EXPECT_FALSE(mac.agreement());

    ASSERT_TRUE(mac.on_reveal(body(reveal_json(device.public_key, device.nonce))));
    ASSERT_TRUE(mac.agreement());
    // Refers into mac, so it is valid only as long as mac lives.
    const auto& agreement = *mac.agreement();

    const auto device_transcript = device.transcript(reply.public_key, reply.nonce);
    const auto device_keys = device.keys(reply.public_key, device_transcript);
    EXPECT_EQ(agreement.check_code, DeviceSimulator::code(device_transcript));
    EXPECT_EQ(agreement.check_code.size(), 6u);
    EXPECT_TRUE(agreement.keys.kW2M == device_keys.kW2M);
    EXPECT_TRUE(agreement.keys.kM2W == device_keys.kM2W);

    // The pairing result sealed by the Mac opens on the device, and a request from the device opens on the
    // Mac.
    const std::string result = pair::write_pair_result({"dev-9", {}, {}, "http://10.0.0.2:8788", {}, {}});
    // The result travels from the Mac to the device, hence kM2W. The label is bound in as
    // associated data, so the device has to open the bytes with that same label.
    const Bytes sealed = seal(agreement.keys.kM2W, bytes_of(pair_result_label), bytes_of(result));
    const auto opened = open(device_keys.kM2W, bytes_of(pair_result_label), sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), result);
    const Bytes request = join(bytes_of(R"({"id":"1","ts":2,"method":"GET","path":"/health"})"), {});
    // An envelope is the version byte followed by the sealed request. open_envelope takes the
    // whole of it, version included.
    Bytes envelope{envelope_version};
    const Bytes request_sealed = seal(device_keys.kW2M, bytes_of(request_aad("dev-9")), request);
    envelope.insert(envelope.end(), request_sealed.begin(), request_sealed.end());
    EXPECT_TRUE(open_envelope(agreement.keys.kW2M, request_aad("dev-9"), envelope));
}

// Each case sends one bad message, checks the kind of refusal, then finishes the pairing with the
// genuine messages on the same Exchange. A refusal that had stored something or moved the state on
// would break that second part.
TEST(Exchange, EachRefusalHasItsKindAndChangesNothing) {
    const DeviceSimulator device;
    const DeviceSimulator intruder;
    const auto good_hello = body(hello_json(base64(device.commit())));
    const auto good_reveal = body(reveal_json(device.public_key, device.nonce));

    struct Case {
        std::string_view name;
        // Puts the exchange into the state after a valid hello before the bad message arrives.
        bool hello_first;
        std::vector<std::uint8_t> message; // sent as a hello when `as_hello`, else as a reveal
        bool as_hello;
        pair::PairError error;
    };
    // The kinds separate the layers: broken JSON or a missing field in a hello is bad_hello, while
    // a well-formed hello with an unusable commitment is bad_commit. Base64 of 32 bytes has 44
    // characters, so cutting it to 43 drops the final "=" and must be refused. A reveal of the
    // right form and sizes whose hash does not fit the commitment is commit_mismatch.
    const Case cases[] = {
        {"hello not JSON", false, body("{"), true, pair::PairError::bad_hello},
        {"hello without its name", false, body(R"({"commit":"AAAA"})"), true, pair::PairError::bad_hello},
        {"commitment of 31 bytes", false, body(hello_json(base64(std::vector<std::uint8_t>(31, 1)))), true,
         pair::PairError::bad_commit},
        {"commitment not canonical base64", false, body(hello_json(base64(device.commit()).substr(0, 43))),
         true, pair::PairError::bad_commit},
        {"replayed hello", true, good_hello, true, pair::PairError::second_hello},
        {"another device's hello after one", true, body(hello_json(base64(intruder.commit()))), true,
         pair::PairError::second_hello},
        {"reveal before any hello", false, good_reveal, false, pair::PairError::reveal_before_hello},
        {"reveal not JSON", true, body("[]"), false, pair::PairError::bad_reveal},
        {"reveal with a 15-byte nonce", true,
         body(reveal_json(device.public_key, std::span(device.nonce).first(15))), false,
         pair::PairError::bad_reveal},
        {"reveal with a 33-byte key", true, body(reveal_json(std::vector<std::uint8_t>(33, 9), device.nonce)),
         false, pair::PairError::bad_reveal},
        {"reveal of another key than committed", true, body(reveal_json(intruder.public_key, device.nonce)),
         false, pair::PairError::commit_mismatch},
        {"reveal of another nonce than committed", true, body(reveal_json(device.public_key, intruder.nonce)),
         false, pair::PairError::commit_mismatch},
    };
    for (const auto& c : cases) {
        pair::Exchange mac;
        std::optional<MacReply> first_reply;
        if (c.hello_first) {
            const auto hello = mac.on_hello(good_hello);
            ASSERT_TRUE(hello) << c.name;
            first_reply = read_reply(hello->reply);
        }
        // Stays empty when the message is accepted, and the comparison with the expected kind then
        // fails.
        std::optional<pair::PairError> error;
        if (c.as_hello) {
            if (const auto r = mac.on_hello(c.message); !r) {
                error = r.error();
            }
        } else if (const auto r = mac.on_reveal(c.message); !r) {
            error = r.error();
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(mac.agreement()) << c.name;

        // The refused message left no trace: the genuine exchange still completes, under the first key pair.
        if (!c.hello_first) {
            // Sent only where no hello was accepted before, because a second one is refused even
            // when it repeats the first.
            const auto hello = mac.on_hello(good_hello);
            ASSERT_TRUE(hello) << c.name;
            first_reply = read_reply(hello->reply);
        }
        ASSERT_TRUE(mac.on_reveal(good_reveal)) << c.name;
        // Uses the key and nonce from the first accepted reply. Had a refused hello made the Mac
        // generate a new pair, the codes would differ.
        const auto transcript = device.transcript(first_reply->public_key, first_reply->nonce);
        EXPECT_EQ(mac.agreement()->check_code, DeviceSimulator::code(transcript)) << c.name;
    }
}

TEST(Exchange, NothingIsAcceptedAfterTheReveal) {
    const DeviceSimulator device;
    pair::Exchange mac;
    ASSERT_TRUE(mac.on_hello(body(hello_json(base64(device.commit())))));
    ASSERT_TRUE(mac.on_reveal(body(reveal_json(device.public_key, device.nonce))));
    // A copy, so that the last line can show that the refused messages left the agreement as it
    // was.
    const std::string code = mac.agreement()->check_code;

    const auto again = mac.on_reveal(body(reveal_json(device.public_key, device.nonce)));
    ASSERT_FALSE(again);
    // Even an identical reveal is refused, with a kind that tells it apart from a reveal sent too
    // early.
    EXPECT_EQ(again.error(), pair::PairError::already_revealed);
    const auto hello = mac.on_hello(body(hello_json(base64(device.commit()))));
    ASSERT_FALSE(hello);
    EXPECT_EQ(hello.error(), pair::PairError::second_hello);
    EXPECT_EQ(mac.agreement()->check_code, code);
}

TEST(Exchange, LowOrderKeyIsABadRevealEvenWhenCommitted) {
    // A device (or something in between) that commits to the all-zero point would force a shared secret of
    // zeros, which anyone can compute.
    const pair::PublicKey low_order{};
    const pair::Nonce nonce{1, 2, 3};
    pair::Exchange mac;
    // The commitment is computed correctly over the low-order key, so the later check against it
    // passes and the refusal can come only from the key itself.
    ASSERT_TRUE(mac.on_hello(body(hello_json(base64(pair::commitment(low_order, nonce))))));
    const auto reveal = mac.on_reveal(body(reveal_json(low_order, nonce)));
    ASSERT_FALSE(reveal);
    EXPECT_EQ(reveal.error(), pair::PairError::bad_reveal);
    EXPECT_FALSE(mac.agreement());
}

TEST(Exchange, ErrorCodesAreTheWordsDevicesAreAnswered) {
    using pair::PairError;
    // Written by hand, so a new PairError is tested only once it has a row here. Devices receive
    // these words, so changing one changes the protocol.
    const std::pair<PairError, std::string_view> codes[] = {
        {PairError::second_hello, "second_hello"},
        {PairError::bad_hello, "bad_hello"},
        {PairError::bad_commit, "bad_commit"},
        {PairError::already_revealed, "already_revealed"},
        {PairError::reveal_before_hello, "reveal_before_hello"},
        {PairError::bad_reveal, "bad_reveal"},
        {PairError::commit_mismatch, "commit_mismatch"},
    };
    for (const auto& [error, code] : codes) {
        EXPECT_EQ(pair::error_code(error), code);
        // Only the closing full stop is fixed; the wording of a message may change without
        // breaking the test.
        EXPECT_TRUE(pair::error_message(error).ends_with(".")) << code;
    }
}
