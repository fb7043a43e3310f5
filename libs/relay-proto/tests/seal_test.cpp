/*
 * Checks the relay's sealed messages from both ends: what the Mac seals is opened by a small model
 * of a device, and what a device sends is built by hand and opened by the library. An envelope is
 * a version byte, then nonce, ciphertext and tag; its plaintext is a length-prefixed JSON header
 * and a body. The fixture holds one key per direction, so a message can also be tried under the
 * wrong key. Refusal tests change the device, the request, the key or a byte and expect nothing to
 * open.
 */
#include "common/encoding.hpp"
#include "relay-proto/random.hpp"
#include "relay-proto/seal.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>

using namespace varnel_relay_proto;
using varnel::crypto::bytes_of;

namespace {

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
std::string text(std::span<const std::uint8_t> b) {
    return std::string(b.begin(), b.end());
}

Key random_key() {
    Key key;
    fill_random(key.writable());
    return key;
}

// What a device does with an envelope from the Mac: check the version, open, split into header and body.
struct DeviceView {
    // Both parts are owned copies, so they outlive the decrypted buffer in device_opens.
    std::string header;
    std::string body;
};

std::optional<DeviceView> device_opens(const Key& key, std::string_view aad,
                                       std::span<const std::uint8_t> envelope) {
    // The emptiness test must come first, as reading byte 0 of an empty span is undefined.
    if (envelope.empty() || envelope[0] != envelope_version) {
        return std::nullopt;
    }
    // The version byte stays outside the seal, so open gets the bytes from the nonce on.
    const auto plain = open(key, bytes_of(aad), envelope.subspan(1));
    if (!plain) {
        return std::nullopt;
    }
    const auto parts = split(*plain);
    if (!parts) {
        return std::nullopt;
    }
    return DeviceView{text(parts->first), text(parts->second)};
}

// GoogleTest builds a new fixture object for each test, so no keys are shared between tests. The
// two are drawn separately, which lets a test try the key of the wrong direction.
struct SealTest : testing::Test {
    Key mac_to_device = random_key();
    Key device_to_mac = random_key();
};

} // namespace

// The header length is four bytes, most significant first. The body takes whatever is left and
// needs no length of its own, so "ab" without a body gives 0, 0, 0, 2, 'a', 'b'.
TEST(Join, LayoutAndRefusals) {
    EXPECT_EQ(join({}, bytes("xyz")), (Bytes{0, 0, 0, 0, 'x', 'y', 'z'}));
    EXPECT_EQ(join(bytes("ab"), {}), (Bytes{0, 0, 0, 2, 'a', 'b'}));

    const Bytes four_zeros{0, 0, 0, 0};
    const auto empty = split(four_zeros);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->first.empty() && empty->second.empty());

    const Bytes joined = join(bytes("head"), bytes("tail"));
    const auto parts = split(joined);
    ASSERT_TRUE(parts);
    EXPECT_EQ(text(parts->first), "head");
    EXPECT_EQ(text(parts->second), "tail");

    // Refused in turn: a length of 5 with 4 bytes behind it, a prefix of 3 bytes where 4 are
    // needed, and a length of 4294967295 with nothing behind it. In 32-bit arithmetic that last
    // length plus 4 wraps to 3, which would pass a size check made on the sum.
    EXPECT_FALSE(split(Bytes{0, 0, 0, 5, 1, 2, 3, 4}));
    EXPECT_FALSE(split(Bytes{0, 0, 0}));
    EXPECT_FALSE(split(Bytes{0xff, 0xff, 0xff, 0xff}));
}

TEST_F(SealTest, SealedBytesAreNonceCiphertextTagUnderChaCha20Poly1305) {
    // RFC 8439, section 2.8.2, through this layer: the nonce comes first.
    Key key;
    for (std::size_t i = 0; i < 32; ++i) {
        key.writable()[i] = static_cast<std::uint8_t>(0x80 + i);
    }
    const std::array<std::uint8_t, 12> nonce{0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
    const auto aad = varnel::encoding::from_hex("50515253c0c1c2c3c4c5c6c7").value();
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
        "the future, sunscreen would be it.";
    // Taking the nonce from the caller makes the output repeatable, so it can be compared with
    // fixed bytes.
    const Bytes sealed = seal_with_nonce(key, nonce, aad, bytes_of(plaintext));
    EXPECT_EQ(
        varnel::encoding::hex(sealed),
        "070000004041424344454647"
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71"
        "de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def0"
        "8e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");
    const auto opened = open(key, aad, sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(text(*opened), plaintext);
}

TEST_F(SealTest, OpenNeedsTheWholeMinimumAndAFreshNonceEachTime) {
    // With no plaintext, what remains is the 12-byte nonce and the 16-byte tag, hence 28.
    const Bytes empty_sealed = seal(mac_to_device, bytes_of("aad"), {});
    ASSERT_EQ(empty_sealed.size(), 28u);
    const auto opened = open(mac_to_device, bytes_of("aad"), empty_sealed);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
    EXPECT_FALSE(open(mac_to_device, bytes_of("aad"), std::span(empty_sealed).first(27)));
    EXPECT_FALSE(open(mac_to_device, bytes_of("aad"), {}));

    // Key, associated data and plaintext are the same, so the two results can differ only through
    // the nonce.
    const Bytes a = seal(mac_to_device, {}, bytes_of("same"));
    const Bytes b = seal(mac_to_device, {}, bytes_of("same"));
    EXPECT_EQ(a.size(), 4u + sealed_overhead);
    EXPECT_NE(a, b);
    EXPECT_FALSE(open(device_to_mac, {}, a));
}

TEST_F(SealTest, AssociatedDataNamesTheDeviceRequestAndRecord) {
    EXPECT_EQ(request_aad("dev-1"), std::string(request_prefix) + "dev-1");
    EXPECT_EQ(response_aad("dev-1", "req-9"), std::string(response_prefix) + "dev-1:req-9");
    EXPECT_EQ(stream_aad("dev-1", "req-9", 0), std::string(stream_prefix) + "dev-1:req-9:0");
    // The largest 64-bit value checks that the record number is written unsigned; as a signed
    // 64-bit number it would read -1.
    EXPECT_EQ(stream_aad("dev-1", "req-9", 18446744073709551615u),
              std::string(stream_prefix) + "dev-1:req-9:18446744073709551615");
    EXPECT_EQ(notify_aad("dev-1"), std::string(notify_prefix) + "dev-1");
}

TEST_F(SealTest, ResponseEnvelopeOpensOnlyForItsDeviceAndRequest) {
    // x-b is listed first here but content-type comes first in the JSON below, which pins the
    // order by name.
    const ResponseHeader header{"req-9", 200, {{"x-b", "2"}, {"content-type", "application/json"}}};
    const Bytes envelope =
        seal_envelope(mac_to_device, response_aad("dev-1", "req-9"), header, bytes("{\"ok\":1}"));
    ASSERT_EQ(envelope[0], 0x01);

    const auto seen = device_opens(mac_to_device, response_aad("dev-1", "req-9"), envelope);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header,
              R"({"id":"req-9","status":200,"headers":{"content-type":"application/json","x-b":"2"}})");
    EXPECT_EQ(seen->body, "{\"ok\":1}");

    EXPECT_FALSE(device_opens(mac_to_device, response_aad("dev-2", "req-9"), envelope));
    EXPECT_FALSE(device_opens(mac_to_device, response_aad("dev-1", "req-8"), envelope));
    EXPECT_FALSE(device_opens(device_to_mac, response_aad("dev-1", "req-9"), envelope));
    // Flips one bit in each byte in turn. Byte 0 is caught by the version check in device_opens,
    // the nonce, ciphertext and tag by the authentication in open.
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        Bytes tampered = envelope;
        tampered[i] ^= 0x20;
        EXPECT_FALSE(device_opens(mac_to_device, response_aad("dev-1", "req-9"), tampered)) << "byte " << i;
    }
}

TEST_F(SealTest, ResponseWithoutHeadersWritesAnEmptyObjectLast) {
    const Bytes envelope = seal_envelope(mac_to_device, "aad", {"r", 204, {}}, {});
    const auto seen = device_opens(mac_to_device, "aad", envelope);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header, R"({"id":"r","status":204,"headers":{}})");
    EXPECT_EQ(seen->body, "");
}

TEST_F(SealTest, StreamRecordsAreLengthPrefixedAndBoundToTheirNumber) {
    const ResponseHeader header{"req-9", 200, {{"content-type", "text/event-stream"}}};
    const Bytes record = seal_stream_record(mac_to_device, "dev-1", header, 3, bytes("data: x\n\n"));
    // A record is an envelope behind a four-byte length, the layout join gives a header with no
    // body. So split can take it apart: first is the envelope, and second is empty because nothing
    // follows.
    const auto framed = split(record);
    ASSERT_TRUE(framed);
    EXPECT_TRUE(framed->second.empty());
    EXPECT_EQ(framed->first.size() + 4, record.size());

    const auto seen = device_opens(mac_to_device, stream_aad("dev-1", "req-9", 3), framed->first);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header, R"({"id":"req-9","status":200,"headers":{"content-type":"text/event-stream"}})");
    EXPECT_EQ(seen->body, "data: x\n\n");

    // The record number is only in the associated data, not in the JSON header. A receiver must
    // keep count itself, and a record that was moved or repeated fails to open under the number
    // expected.
    EXPECT_FALSE(device_opens(mac_to_device, stream_aad("dev-1", "req-9", 4), framed->first));
    EXPECT_FALSE(device_opens(mac_to_device, stream_aad("dev-1", "req-8", 3), framed->first));
    EXPECT_FALSE(device_opens(mac_to_device, stream_aad("dev-2", "req-9", 3), framed->first));
}

namespace {

// The notification JSON with the given fields; the envelope is 33 bytes longer.
std::string notify_json(std::string_view thread, std::string_view title, std::string_view body) {
    // Doubled braces are fmt's way to write a literal one. The fields go in unescaped, so pass
    // only text that needs no JSON escaping.
    return fmt::format(R"({{"threadId":"{}","title":"{}","body":"{}"}})", thread, title, body);
}

std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

struct NotifyCase {
    std::string_view name;
    std::string title;
    std::string body;
    std::string expected_body;
};

std::vector<NotifyCase> notify_cases() {
    constexpr std::size_t limit = notify_envelope_limit;
    // 1 byte of version, 28 of nonce and tag and 4 of header length make 33.
    constexpr std::size_t overhead = 1 + sealed_overhead + 4;
    // The JSON with an empty title and body is 37 bytes, so base is 70, and title and body share
    // the limit less 70.
    const std::size_t base = overhead + notify_json("t", "", "").size();
    // A title that leaves exactly `room` bytes of body within the limit.
    const auto title_leaving = [&](std::size_t room) { return std::string(limit - base - room, 'T'); };
    const std::string ellipsis = "\xe2\x80\xa6";
    // The expected bodies follow one rule: a pass drops the last 65 characters, trims trailing
    // white space and adds the ellipsis, which is 3 bytes but one character. With 65 characters
    // nothing would remain, so the body becomes empty. The ellipsis counts on the next pass, so
    // 300 letters go to 235, 171, 107 and 43: 107 + 3 bytes still exceed the room of 70, 43 + 3
    // fit. The two-byte characters go from 200 bytes to 35 * 2 + 3 = 73, within 100.
    return {
        {"fits exactly", title_leaving(100), std::string(100, 'b'), std::string(100, 'b')},
        {"one byte over", title_leaving(99), std::string(100, 'b'), std::string(35, 'b') + ellipsis},
        {"66 characters", title_leaving(65), std::string(66, 'b'), "b" + ellipsis},
        {"65 characters", title_leaving(64), std::string(65, 'b'), ""},
        {"trailing spaces before the cut", title_leaving(10), "ab \t " + std::string(65, 'z'),
         "ab" + ellipsis},
        {"characters, not bytes", title_leaving(100), repeated("\xc3\xa9", 100),
         repeated("\xc3\xa9", 35) + ellipsis},
        {"empty body is never shortened", std::string(3000, 'T'), "", ""},
        {"shortened on every pass", title_leaving(70), std::string(300, 'c'),
         std::string(43, 'c') + ellipsis},
    };
}

} // namespace

TEST_F(SealTest, NotificationsShrinkTheirBodyUntilTheyFit) {
    for (const auto& c : notify_cases()) {
        const Bytes envelope = seal_notify(mac_to_device, "dev-1", {"t", c.title, c.body, std::nullopt});
        const auto seen = device_opens(mac_to_device, notify_aad("dev-1"), envelope);
        ASSERT_TRUE(seen) << c.name;
        EXPECT_EQ(seen->header, notify_json("t", c.title, c.expected_body)) << c.name;
        EXPECT_EQ(seen->body, "") << c.name;
        EXPECT_EQ(envelope.size(), 33 + seen->header.size()) << c.name;
        // An empty body leaves nothing to cut, so the limit isn't asserted: the 3000-byte title
        // alone makes an envelope of 3070 bytes.
        if (!c.body.empty()) {
            EXPECT_LE(envelope.size(), notify_envelope_limit) << c.name;
        }
    }
}

TEST_F(SealTest, NotificationCarriesItsApprovalAndOpensOnlyForItsDevice) {
    const Bytes envelope = seal_notify(mac_to_device, "dev-1", {"th-1", "Approve?", "Run rm", "ap-7"});
    const auto seen = device_opens(mac_to_device, notify_aad("dev-1"), envelope);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header, R"({"threadId":"th-1","title":"Approve?","body":"Run rm","approval":"ap-7"})");
    EXPECT_FALSE(device_opens(mac_to_device, notify_aad("dev-2"), envelope));
}

TEST(RelayTokenMark, SixteenLowerCaseHexDigitsOfTheLabelledHash) {
    const std::string mark = relay_token_mark("relay-token-1");
    EXPECT_EQ(mark.size(), 16u);
    EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(mark, relay_token_mark("relay-token-1"));
    EXPECT_NE(mark, relay_token_mark("relay-token-2"));
    // Rebuilds the mark by hand: the label goes in front of the token before hashing, and 8 digest
    // bytes give 16 hex digits.
    const auto digest = varnel::crypto::sha256(bytes_of(std::string(relay_token_label) + "relay-token-1"));
    EXPECT_EQ(mark, varnel::encoding::hex(std::span(digest).first(8)));
}

namespace {

// What a device sends: the envelope of (header JSON, body) under its device-to-Mac key.
Bytes device_request(const Key& key, std::string_view device_id, std::string_view header_json,
                     std::string_view body) {
    // The header comes in as raw text, so malformed JSON or a missing field can be sealed too,
    // which a typed header couldn't express.
    const Bytes sealed =
        seal(key, bytes_of(request_aad(device_id)), join(bytes_of(header_json), bytes_of(body)));
    // The version is added after sealing, and the associated data doesn't cover it.
    Bytes envelope{envelope_version};
    envelope.insert(envelope.end(), sealed.begin(), sealed.end());
    return envelope;
}

struct RequestCase {
    std::string_view name;
    std::string_view json;
    // Nothing here means the envelope must be refused although its seal is valid.
    std::optional<RequestHeader> expected;
};

// The rows with a result show what is tolerated: another key order, a ts of 0, missing headers,
// unknown keys with nested values, and white space around the object. The others must fail: ts has
// to be a whole number of at least 0, a repeated key is refused rather than settled by the first
// or last, and headers may be absent but not null.
const RequestCase request_cases[] = {
    {"every field",
     R"({"id":"r1","ts":1700000000000,"method":"POST","path":"/captures?x=1","headers":{"x-b":"2","content-type":"a/b"}})",
     RequestHeader{"r1", 1700000000000, "POST", "/captures?x=1", {{"content-type", "a/b"}, {"x-b", "2"}}}},
    {"headers missing", R"({"path":"/health","method":"GET","ts":0,"id":"r2"})",
     RequestHeader{"r2", 0, "GET", "/health", {}}},
    {"unknown keys skipped", R"({"id":"r3","v":[1,{"a":null}],"ts":5,"method":"GET","path":"/"})",
     RequestHeader{"r3", 5, "GET", "/", {}}},
    {"white space around", " \n{\"id\":\"r4\",\"ts\":5,\"method\":\"GET\",\"path\":\"/\"}\t",
     RequestHeader{"r4", 5, "GET", "/", {}}},
    {"ts negative", R"({"id":"r","ts":-1,"method":"GET","path":"/"})", std::nullopt},
    {"ts with a fraction", R"({"id":"r","ts":1.5,"method":"GET","path":"/"})", std::nullopt},
    {"ts in a string", R"({"id":"r","ts":"5","method":"GET","path":"/"})", std::nullopt},
    {"id a number", R"({"id":7,"ts":5,"method":"GET","path":"/"})", std::nullopt},
    {"id twice", R"({"id":"r","id":"s","ts":5,"method":"GET","path":"/"})", std::nullopt},
    {"path missing", R"({"id":"r","ts":5,"method":"GET"})", std::nullopt},
    {"headers null", R"({"id":"r","ts":5,"method":"GET","path":"/","headers":null})", std::nullopt},
    {"header value a number", R"({"id":"r","ts":5,"method":"GET","path":"/","headers":{"a":1}})",
     std::nullopt},
    {"header name twice", R"({"id":"r","ts":5,"method":"GET","path":"/","headers":{"a":"1","a":"2"}})",
     std::nullopt},
    {"something after the object", R"({"id":"r","ts":5,"method":"GET","path":"/"} x)", std::nullopt},
    {"an array of the values", R"(["r",5,"GET","/",{}])", std::nullopt},
    {"not JSON", R"({"id":"r",)", std::nullopt},
};

} // namespace

TEST_F(SealTest, RequestEnvelopeOpensToItsHeaderAndBody) {
    for (const auto& c : request_cases) {
        const auto opened =
            open_envelope(device_to_mac, request_aad("dev-1"),
                          device_request(device_to_mac, "dev-1", c.json, "{\"text\":\"hi\"}"));
        // Stops the test at the first row that disagrees, and so guarantees that c.expected holds
        // a value wherever opened does.
        ASSERT_EQ(opened.has_value(), c.expected.has_value()) << c.name;
        if (opened) {
            EXPECT_EQ(opened->header, *c.expected) << c.name;
            EXPECT_EQ(text(opened->body), "{\"text\":\"hi\"}") << c.name;
        }
    }
}

TEST_F(SealTest, RequestEnvelopeRefusesAnythingNotSealedForThisDeviceAndKey) {
    const std::string_view header = R"({"id":"r1","ts":1,"method":"GET","path":"/health"})";
    const Bytes envelope = device_request(device_to_mac, "dev-1", header, "");
    const auto opened = open_envelope(device_to_mac, request_aad("dev-1"), envelope);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->body.empty());

    EXPECT_FALSE(open_envelope(device_to_mac, request_aad("dev-2"), envelope));
    EXPECT_FALSE(open_envelope(mac_to_device, request_aad("dev-1"), envelope));
    EXPECT_FALSE(open_envelope(device_to_mac, request_aad("dev-1"), {}));
    // The sealed part is untouched and would still open, so this refusal can come only from the
    // version check.
    Bytes version_two = envelope;
    version_two[0] = 0x02;
    EXPECT_FALSE(open_envelope(device_to_mac, request_aad("dev-1"), version_two));
    // Starts at 1 because the version byte was dealt with just above.
    for (std::size_t i = 1; i < envelope.size(); ++i) {
        Bytes tampered = envelope;
        tampered[i] ^= 0x01;
        EXPECT_FALSE(open_envelope(device_to_mac, request_aad("dev-1"), tampered)) << "byte " << i;
    }

    // Sealed correctly, but the plaintext is too short for its own length prefix.
    const Bytes unsplittable_seal = seal(device_to_mac, bytes_of(request_aad("dev-1")), Bytes{0, 0, 1});
    Bytes unsplittable{envelope_version};
    unsplittable.insert(unsplittable.end(), unsplittable_seal.begin(), unsplittable_seal.end());
    EXPECT_FALSE(open_envelope(device_to_mac, request_aad("dev-1"), unsplittable));
}
