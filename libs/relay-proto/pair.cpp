/*
 * Carries out the Mac's side of a pairing, from the key pair to the JSON messages. The steps build
 * on each other: transcript hashes both sides' public keys and nonces, and check_code and
 * session_keys both start from that hash, so the two sides agree only if they fed in the same
 * bytes in the same order. The message readers check the JSON shape and return the fields as text;
 * decoding the base64 and comparing the revealed values with the commitment are left to the
 * caller.
 */
#include "relay-proto/pair.hpp"

#include "common/encoding.hpp"
#include "relay-proto/json_in.hpp"
#include "relay-proto/json_out.hpp"
#include "relay-proto/random.hpp"

#include <fmt/format.h>
#include <vector>

namespace varnel_relay_proto::pair {
namespace {

using varnel::crypto::bytes_of;

template <std::size_t N> void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, N> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append(std::vector<std::uint8_t>& out, std::string_view label) {
    const auto bytes = bytes_of(label);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Any 32 random bytes serve as an X25519 private key, since the function itself fixes the bits it
// needs, so no draw has to be rejected. The bytes are written straight into the key's own storage.
Key random_key() {
    Key key;
    fill_random(key.writable());
    return key;
}

} // namespace

// The public key is computed here from the same secret that is stored, so the two halves of a pair
// cannot disagree.
KeyPair::KeyPair(const Key& secret, const Nonce& nonce)
    : secret_(secret), public_(varnel::crypto::x25519_public_key(secret)), nonce_(nonce) {}

KeyPair KeyPair::generate() {
    const Key secret = random_key();
    Nonce nonce{};
    fill_random(nonce);
    return KeyPair(secret, nonce);
}

Hash commitment(std::span<const std::uint8_t, public_key_size> public_key,
                std::span<const std::uint8_t, nonce_size> nonce) {
    // The parts need no separators because each has a fixed length: 21 bytes of label, 32 of key
    // and 16 of nonce make 69 bytes to hash. The device must lay them out identically for its
    // commitment to match.
    std::vector<std::uint8_t> input;
    input.reserve(commitment_label.size() + public_key_size + nonce_size);
    append(input, commitment_label);
    append(input, public_key);
    append(input, nonce);
    return varnel::crypto::sha256(input);
}

Hash transcript(std::span<const std::uint8_t, public_key_size> device_public,
                std::span<const std::uint8_t, public_key_size> mac_public,
                std::span<const std::uint8_t, nonce_size> device_nonce,
                std::span<const std::uint8_t, nonce_size> mac_nonce) {
    std::vector<std::uint8_t> input;
    // 25 + 2 * 32 + 2 * 16 = 121 bytes, again of fixed lengths throughout.
    input.reserve(transcript_label.size() + 2 * public_key_size + 2 * nonce_size);
    append(input, transcript_label);
    append(input, device_public);
    append(input, mac_public);
    append(input, device_nonce);
    append(input, mac_nonce);
    return varnel::crypto::sha256(input);
}

std::string check_code(std::span<const std::uint8_t, 32> transcript) {
    std::vector<std::uint8_t> input;
    input.reserve(check_code_label.size() + transcript.size());
    append(input, check_code_label);
    append(input, transcript);
    const Hash d = varnel::crypto::sha256(input);
    // The first four digest bytes, read big-endian, are reduced to six digits and padded with
    // zeros. Bytes 00 0F 42 47 are 1,000,007, which leaves 7 and is shown as 000007.
    const std::uint32_t v = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                            (std::uint32_t{d[2]} << 8) | std::uint32_t{d[3]};
    return fmt::format("{:06}", v % 1'000'000);
}

std::optional<SessionKeys> session_keys(const Key& own_secret,
                                        std::span<const std::uint8_t, public_key_size> peer_public,
                                        std::span<const std::uint8_t, 32> transcript) {
    // The shared secret and the extracted key wipe themselves when they go out of scope.
    const std::optional<Key> shared = varnel::crypto::x25519(own_secret, peer_public);
    if (!shared) {
        return std::nullopt;
    }
    // The transcript as salt ties the keys to this one exchange: if the two sides saw different
    // keys or nonces, they derive different session keys and cannot open each other's items.
    const Key prk = varnel::crypto::hkdf_sha256_extract(transcript, shared->bytes());
    SessionKeys keys;
    // One key for each direction, told apart by the info string alone. Exchanging the two strings
    // on one side would leave both sides unable to open what the other sends.
    varnel::crypto::hkdf_sha256_expand(prk, bytes_of(device_to_mac_info), keys.kW2M.writable());
    varnel::crypto::hkdf_sha256_expand(prk, bytes_of(mac_to_device_info), keys.kM2W.writable());
    return keys;
}

bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return varnel::crypto::constant_time_equal(a, b);
}

namespace {

namespace json = varnel::json;

// A message of two required string fields.
std::optional<std::pair<std::string, std::string>> read_two_strings(std::span<const std::uint8_t> body,
                                                                    std::string_view first_key,
                                                                    std::string_view second_key) {
    const auto value = parse_json(body);
    if (!value) {
        return std::nullopt;
    }
    std::pair<std::string, std::string> out;
    // The callbacks write into the pair by reference, so it must be declared before the table and
    // stay in place until read_object returns. A failure may come after one field was stored,
    // which is why the whole pair is then dropped.
    const json::Field fields[] = {
        {first_key, json::Presence::required,
         [&](const json::Value& v) { return json::assign(out.first, json::read_string(v)); }},
        {second_key, json::Presence::required,
         [&](const json::Value& v) { return json::assign(out.second, json::read_string(v)); }},
    };
    if (!json::read_object(*value, fields)) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<Hello> read_hello(std::span<const std::uint8_t> body) {
    auto read = read_two_strings(body, "commit", "deviceName");
    if (!read) {
        return std::nullopt;
    }
    // The pair follows the order of the key arguments, not the order of the keys in the message.
    return Hello{std::move(read->first), std::move(read->second)};
}

std::optional<Reveal> read_reveal(std::span<const std::uint8_t> body) {
    auto read = read_two_strings(body, "watchPublicKey", "watchNonce");
    if (!read) {
        return std::nullopt;
    }
    return Reveal{std::move(read->first), std::move(read->second)};
}

std::string write_hello_reply(const HelloReply& reply) {
    // The writer is a temporary that lives until the end of this statement; finish returns the
    // text by value, so the result doesn't depend on it.
    return JsonObject()
        .text("macPublicKey", varnel::encoding::base64(reply.mac_public_key))
        .text("macNonce", varnel::encoding::base64(reply.mac_nonce))
        .finish();
}

std::string write_pair_result(const PairResult& result) {
    JsonObject out;
    // An absent value leaves its key out altogether instead of writing null. The order of the
    // calls below is the order of the keys in the message.
    const auto optional = [&out](std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            out.text(key, *value);
        }
    };
    out.text("deviceId", result.device_id);
    optional("deviceToken", result.device_token);
    optional("relayUrl", result.relay_url);
    out.text("serverUrl", result.server_url);
    optional("serverToken", result.server_token);
    optional("hostName", result.host_name);
    return out.finish();
}

} // namespace varnel_relay_proto::pair
