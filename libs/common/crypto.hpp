#pragma once
// Hashes, MACs, key agreement, key derivation, authenticated encryption and random bytes on OpenSSL 3.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Bytes from the system's cryptographic random source, or the error's text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

Digest sha256(std::span<const std::uint8_t> data);

// SHA-256 of data given piece by piece, for files hashed as they are read.
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::uint8_t> data);
    // The digest of everything given; the hasher starts again empty.
    Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Compares the whole length whatever the first difference, so the time taken tells nothing.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites the bytes in a way the optimiser cannot drop.
void wipe(std::span<std::uint8_t> bytes);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Key material of a fixed size that is overwritten with zeros when its holder goes away. Every copy wipes
// itself too.
template <std::size_t N> class Secret {
public:
    Secret() = default;
    explicit Secret(std::span<const std::uint8_t, N> bytes) {
        for (std::size_t i = 0; i < N; ++i) {
            bytes_[i] = bytes[i];
        }
    }
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { wipe(bytes_); }

    std::span<const std::uint8_t, N> bytes() const { return bytes_; }
    std::span<std::uint8_t, N> writable() { return bytes_; }

    bool operator==(const Secret& other) const { return constant_time_equal(bytes_, other.bytes_); }

private:
    std::array<std::uint8_t, N> bytes_{};
};

using Key32 = Secret<32>;

inline constexpr std::size_t x25519_key_size = 32;
using X25519Public = std::array<std::uint8_t, x25519_key_size>;

// The X25519 public key of a private key (RFC 7748; the private key is clamped when it is used).
X25519Public x25519_public_key(const Key32& private_key);

// The X25519 shared secret of a private key and a peer's public key. Nothing when the result is all zeros,
// which a low-order peer key forces whatever the private key: such a secret would be known to anyone.
std::optional<Key32> x25519(const Key32& private_key, std::span<const std::uint8_t, x25519_key_size> peer);

// HKDF with SHA-256 (RFC 5869), its two halves apart so that one extraction feeds several expansions.
Key32 hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key);
void hkdf_sha256_expand(const Key32& pseudo_random_key, std::span<const std::uint8_t> info,
                        std::span<std::uint8_t> out);

// ChaCha20-Poly1305 with a 12-byte nonce (RFC 8439). Sealing gives the ciphertext followed by the 16-byte
// tag; opening takes the same and gives nothing when the tag does not verify.
inline constexpr std::size_t aead_nonce_size = 12;
inline constexpr std::size_t aead_tag_size = 16;
std::vector<std::uint8_t> chacha20_poly1305_seal(const Key32& key,
                                                 std::span<const std::uint8_t, aead_nonce_size> nonce,
                                                 std::span<const std::uint8_t> associated_data,
                                                 std::span<const std::uint8_t> plaintext);
std::optional<std::vector<std::uint8_t>>
chacha20_poly1305_open(const Key32& key, std::span<const std::uint8_t, aead_nonce_size> nonce,
                       std::span<const std::uint8_t> associated_data,
                       std::span<const std::uint8_t> ciphertext_and_tag);

// Ed25519 signatures (RFC 8032). The private key is the 32-byte seed.
inline constexpr std::size_t ed25519_key_size = 32;
inline constexpr std::size_t ed25519_signature_size = 64;
using Ed25519Public = std::array<std::uint8_t, ed25519_key_size>;
using Ed25519Signature = std::array<std::uint8_t, ed25519_signature_size>;

Ed25519Public ed25519_public_key(const Key32& private_key);
Ed25519Signature ed25519_sign(const Key32& private_key, std::span<const std::uint8_t> message);
// False for a wrong signature and for a public key that is not a point of the curve.
bool ed25519_verify(std::span<const std::uint8_t, ed25519_key_size> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, ed25519_signature_size> signature);

} // namespace varnel::crypto
