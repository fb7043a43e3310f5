#pragma once
// The cryptography of pairing a new device: a commit-then-reveal X25519 key agreement. The device commits to
// its public key and nonce, the Mac answers with its own in the clear, the device reveals; both hash the
// exchange into a transcript, show a six-digit check code derived from it for the user to compare, and
// derive the two session keys with the transcript as salt.

#include "common/crypto.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_relay_proto::pair {

using Key = varnel::crypto::Key32;
inline constexpr std::size_t public_key_size = 32;
inline constexpr std::size_t nonce_size = 16;
using PublicKey = std::array<std::uint8_t, public_key_size>;
using Nonce = std::array<std::uint8_t, nonce_size>;
using Hash = varnel::crypto::Digest;

// Labels that keep these hashes and the key derivation apart from each other and from any other use of the
// same primitives; their bytes are those of the device app.
inline constexpr std::string_view commitment_label = "varnel-pair-commit-v1";
inline constexpr std::string_view transcript_label = "varnel-pair-transcript-v1";
inline constexpr std::string_view check_code_label = "varnel-pair-sas-v1";
inline constexpr std::string_view device_to_mac_info = "varnel-e2e-v1 watch-to-mac";
inline constexpr std::string_view mac_to_device_info = "varnel-e2e-v1 mac-to-watch";
static_assert(commitment_label.size() == 21);
static_assert(transcript_label.size() == 25);
static_assert(check_code_label.size() == 18);
static_assert(device_to_mac_info.size() == 26 && mac_to_device_info.size() == 26);

// The Mac's side of one pairing. The private key is wiped when the pair goes away; it is never copied out.
class KeyPair {
public:
    static KeyPair generate();

    KeyPair(KeyPair&&) = default;
    KeyPair& operator=(KeyPair&&) = default;
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    const Key& secret() const { return secret_; }
    const PublicKey& public_key() const { return public_; }
    const Nonce& nonce() const { return nonce_; }

private:
    KeyPair(const Key& secret, const Nonce& nonce);

    Key secret_;
    PublicKey public_{};
    Nonce nonce_{};
};

// kW2M: what the device sends (the Mac opens with it); kM2W: what the Mac sends (the Mac seals with it).
struct SessionKeys {
    Key kW2M;
    Key kM2W;
};

Hash commitment(std::span<const std::uint8_t, public_key_size> public_key,
                std::span<const std::uint8_t, nonce_size> nonce);

// Both public keys, then both nonces, the device's first each time: the order is part of the protocol.
Hash transcript(std::span<const std::uint8_t, public_key_size> device_public,
                std::span<const std::uint8_t, public_key_size> mac_public,
                std::span<const std::uint8_t, nonce_size> device_nonce,
                std::span<const std::uint8_t, nonce_size> mac_nonce);

// Exactly six decimal digits.
std::string check_code(std::span<const std::uint8_t, 32> transcript);

// Nothing when the device's key is of low order: the shared secret would be all zeros, known to anyone.
std::optional<SessionKeys> session_keys(const Key& own_secret,
                                        std::span<const std::uint8_t, public_key_size> peer_public,
                                        std::span<const std::uint8_t, 32> transcript);

// Equality whose time depends on the lengths only, never on where the contents differ.
bool ct_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The device's first message: its commitment (base64 of 32 bytes) and the name it gives itself.
struct Hello {
    std::string commit;
    std::string device_name;
    bool operator==(const Hello&) const = default;
};

// The device's second message: its X25519 public key (base64 of 32 bytes) and nonce (base64 of 16 bytes).
struct Reveal {
    std::string watch_public_key;
    std::string watch_nonce;
    bool operator==(const Reveal&) const = default;
};

// Nothing when the body is not one JSON object holding both fields as strings, each once; other keys are
// skipped.
std::optional<Hello> read_hello(std::span<const std::uint8_t> body);
std::optional<Reveal> read_reveal(std::span<const std::uint8_t> body);

// The Mac's answer to a device's first message.
struct HelloReply {
    PublicKey mac_public_key{};
    Nonce mac_nonce{};
};

// What a device needs to reach the Mac once paired; sent sealed.
struct PairResult {
    std::string device_id;
    std::optional<std::string> device_token;
    std::optional<std::string> relay_url;
    std::string server_url;
    std::optional<std::string> server_token;
    std::optional<std::string> host_name;
};

std::string write_hello_reply(const HelloReply& reply);
std::string write_pair_result(const PairResult& result);

} // namespace varnel_relay_proto::pair
