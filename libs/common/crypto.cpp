/*
 * Wraps OpenSSL so that callers deal in spans, arrays and Key32, while unique_ptrs own the OpenSSL
 * objects. Most failed library calls end in fail(), which throws with OpenSSL's error text.
 * Results that a peer's input can cause, such as a tag that does not verify or an all-zero shared
 * secret, come back as false or an empty optional, after the error queue is cleared. The queue
 * outlives a call, so an entry left there would be quoted by a later, unrelated failure. Sealing
 * and opening share their cipher helpers and must keep the order start, associated data, text,
 * final.
 */
#include "common/crypto.hpp"

#include <algorithm>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <stdexcept>

namespace varnel::crypto {
namespace {

// Takes the oldest entry off the thread's error queue, where 0 means an empty queue. Any further
// entries stay queued.
std::string openssl_error() {
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return "unknown OpenSSL error";
    }
    char buffer[256];
    // Cuts a long message to the buffer's size and still ends it with a zero, which the conversion
    // to std::string relies on.
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// Never returns, so code after a failed check can use the checked object without a second test.
[[noreturn]] void fail(std::string_view what) {
    throw std::runtime_error(std::string(what) + " failed: " + openssl_error());
}

// The free function is a template argument, so the deleter has no state to carry. A unique_ptr
// skips its deleter when it holds null, which lets a failed allocation be wrapped first and tested
// afterwards.
template <auto Free> struct Freer {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Freer<EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX_free>>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX_free>>;

PKey x25519_private(const Key32& private_key) {
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.bytes().data(),
                                          private_key.bytes().size()));
    if (!key) {
        fail("loading an X25519 private key");
    }
    return key;
}

// OpenSSL reads the octet-string parameters only; it never writes through the pointer.
OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> bytes) {
    // An empty span may hold a null pointer. The static byte gives the parameter a real address
    // with length 0, and it outlives the call.
    static std::uint8_t empty = 0;
    auto* data = bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
    // Stores the pointer without copying, so the caller's bytes must stay alive until the
    // derivation has run.
    return OSSL_PARAM_construct_octet_string(name, data, bytes.size());
}

// Runs one half of HKDF, chosen by `mode`, and fills the whole of `out`. The inputs that differ
// between the halves are placed between the shared parameters and the end marker.
void hkdf(const char* mode, std::span<const OSSL_PARAM> inputs, std::span<std::uint8_t> out) {
    const Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) {
        fail("fetching HKDF");
    }
    const KdfContext context(EVP_KDF_CTX_new(kdf.get()));
    if (!context) {
        fail("making an HKDF context");
    }
    std::vector<OSSL_PARAM> params;
    // Length 0 makes OpenSSL measure the string itself. The const_cast is there because the
    // parameter type has no const.
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0));
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>(mode), 0));
    params.insert(params.end(), inputs.begin(), inputs.end());
    // The list is passed without a count: OpenSSL reads up to this marker, so it must come last.
    params.push_back(OSSL_PARAM_construct_end());
    if (EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1) {
        fail("HKDF");
    }
}

// Returns a context loaded with key and nonce, ready for associated data; `encrypt` fixes its
// direction. Sealing two messages under the same key and nonce would reuse the keystream, so the
// caller must bring a fresh nonce for each message.
CipherContext chacha20_poly1305(const Key32& key, std::span<const std::uint8_t, aead_nonce_size> nonce,
                                bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex2(context.get(), EVP_chacha20_poly1305(), key.bytes().data(),
                                       nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
        fail("starting ChaCha20-Poly1305");
    }
    return context;
}

// EVP_CipherUpdate counts in int: feed long inputs a slice at a time.
void cipher_update(EVP_CIPHER_CTX* context, std::uint8_t* out, std::span<const std::uint8_t> in) {
    // 2^30 fits an int where 2^31 would not: 2.5 GiB goes in as slices of 1, 1 and 0.5 GiB. Empty
    // input makes no call at all.
    constexpr std::size_t slice = 1 << 30;
    for (std::size_t done = 0; done < in.size();) {
        const std::size_t size = std::min(slice, in.size() - done);
        int written = 0;
        // A null `out` marks the bytes as associated data, which is authenticated but produces no
        // output. Otherwise this cipher gives one byte for each byte taken, so `done` is the
        // offset on both sides.
        if (EVP_CipherUpdate(context, out == nullptr ? nullptr : out + done, &written, in.data() + done,
                             static_cast<int>(size)) != 1) {
            fail("ChaCha20-Poly1305");
        }
        done += size;
    }
}

} // namespace

// Hands the error's text back instead of throwing, so the caller decides what a failing random
// source means.
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        return std::unexpected(openssl_error());
    }
    return out;
}

Digest sha256(std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int len = 0;
    // `len` only satisfies the interface: SHA-256 gives 32 bytes, the size of Digest.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed: " + openssl_error());
    }
    return out;
}

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Digest out{};
    unsigned int len = 0;
    // An empty key still needs a valid pointer.
    static const std::uint8_t empty = 0;
    const std::uint8_t* key_data = key.empty() ? &empty : key.data();
    if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), message.data(), message.size(), out.data(),
             &len) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed: " + openssl_error());
    }
    return out;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) {
        return false;
    }
    // CRYPTO_memcmp gives 0 for equal bytes. Two empty spans are equal without their pointers,
    // which may be null, being passed on.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

// Keeps the OpenSSL type out of the header. The destructor and the moves are defaulted below this
// definition because the unique_ptr needs the complete type to delete it.
struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> md{EVP_MD_CTX_new()};
};

// Starts the digest at once, so update() or finish() can follow directly; finish() without any
// update gives the digest of empty input.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
    if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) {
        fail("starting SHA-256");
    }
}
// Leaves the source without a context: afterwards it may only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> data) {
    if (!data.empty() && EVP_DigestUpdate(context_->md.get(), data.data(), data.size()) != 1) {
        fail("SHA-256");
    }
}

Digest Sha256::finish() {
    Digest out{};
    unsigned size = 0;
    // Finalising ends the digest, and OpenSSL needs a new init before it takes more data. Should
    // that init fail, this throws and the digest just computed is not returned.
    if (EVP_DigestFinal_ex(context_->md.get(), out.data(), &size) != 1 || size != out.size() ||
        EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) {
        fail("SHA-256");
    }
    return out;
}

namespace {

PKey ed25519_private(const Key32& private_key) {
    PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key.bytes().data(),
                                          private_key.bytes().size()));
    if (!key) {
        fail("loading an Ed25519 private key");
    }
    return key;
}

using MdContext = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>>;

} // namespace

Ed25519Public ed25519_public_key(const Key32& private_key) {
    const PKey key = ed25519_private(private_key);
    Ed25519Public out{};
    // Goes in as the room in the buffer and comes back as the length written, hence the check
    // after the call.
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != out.size()) {
        fail("computing an Ed25519 public key");
    }
    return out;
}

Ed25519Signature ed25519_sign(const Key32& private_key, std::span<const std::uint8_t> message) {
    const PKey key = ed25519_private(private_key);
    const MdContext context(EVP_MD_CTX_new());
    Ed25519Signature out{};
    std::size_t size = out.size();
    // The digest argument stays null because Ed25519 does its own hashing. It also needs the whole
    // message in one call, so there is no piecewise form as with Sha256.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), out.data(), &size, message.data(), message.size()) != 1 ||
        size != out.size()) {
        fail("Ed25519 signing");
    }
    return out;
}

bool ed25519_verify(std::span<const std::uint8_t, ed25519_key_size> public_key,
                    std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, ed25519_signature_size> signature) {
    const PKey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    const MdContext context(EVP_MD_CTX_new());
    // The && chain stops at the first failure, so a key that did not load is never used. A failed
    // step and a wrong signature both give false.
    const bool good =
        key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) ==
            1;
    // A refused signature is an ordinary answer here, so its errors must not stay for a later
    // openssl_error() to quote.
    ERR_clear_error();
    return good;
}

X25519Public x25519_public_key(const Key32& private_key) {
    const PKey key = x25519_private(private_key);
    X25519Public out{};
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) != 1 || size != out.size()) {
        fail("computing an X25519 public key");
    }
    return out;
}

// Throws when a key cannot be loaded or the exchange cannot start, and keeps the empty optional
// for a refused derivation.
std::optional<Key32> x25519(const Key32& private_key, std::span<const std::uint8_t, x25519_key_size> peer) {
    const PKey own = x25519_private(private_key);
    const PKey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!other) {
        fail("loading an X25519 public key");
    }
    const PKeyContext context(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), other.get()) != 1) {
        fail("starting X25519");
    }
    Key32 shared;
    std::size_t size = x25519_key_size;
    // OpenSSL refuses to derive an all-zero secret; that is the only way this step fails.
    if (EVP_PKEY_derive(context.get(), shared.writable().data(), &size) != 1 || size != x25519_key_size) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The optional gets its own copy, and the local one is wiped as it goes out of scope.
    return shared;
}

Key32 hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key) {
    const std::array inputs{octets(OSSL_KDF_PARAM_SALT, salt), octets(OSSL_KDF_PARAM_KEY, input_key)};
    // Extraction yields exactly one SHA-256 digest, 32 bytes, which is why a Key32 fits.
    Key32 out;
    hkdf("EXTRACT_ONLY", inputs, out.writable());
    return out;
}

// The length of `out` sets how much is derived. HKDF allows at most 255 blocks of 32 bytes, 8160
// in all, and a longer request throws.
void hkdf_sha256_expand(const Key32& pseudo_random_key, std::span<const std::uint8_t> info,
                        std::span<std::uint8_t> out) {
    const std::array inputs{octets(OSSL_KDF_PARAM_KEY, pseudo_random_key.bytes()),
                            octets(OSSL_KDF_PARAM_INFO, info)};
    hkdf("EXPAND_ONLY", inputs, out);
}

std::vector<std::uint8_t> chacha20_poly1305_seal(const Key32& key,
                                                 std::span<const std::uint8_t, aead_nonce_size> nonce,
                                                 std::span<const std::uint8_t> associated_data,
                                                 std::span<const std::uint8_t> plaintext) {
    const CipherContext context = chacha20_poly1305(key, nonce, true);
    cipher_update(context.get(), nullptr, associated_data);
    // Sized for text and tag together: 100 bytes of plaintext make 116, with the tag starting at
    // offset 100.
    std::vector<std::uint8_t> out(plaintext.size() + aead_tag_size);
    cipher_update(context.get(), out.data(), plaintext);
    std::array<std::uint8_t, 16> scratch{};
    int written = 0;
    // The tag exists only once the final step has run, so the order of these two calls matters.
    if (EVP_CipherFinal_ex(context.get(), scratch.data(), &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, aead_tag_size,
                            out.data() + plaintext.size()) != 1) {
        fail("ChaCha20-Poly1305 sealing");
    }
    return out;
}

std::optional<std::vector<std::uint8_t>>
chacha20_poly1305_open(const Key32& key, std::span<const std::uint8_t, aead_nonce_size> nonce,
                       std::span<const std::uint8_t> associated_data,
                       std::span<const std::uint8_t> ciphertext_and_tag) {
    // Too short to hold a tag, so it is refused before the subtraction below could wrap around.
    // Exactly 16 bytes is an empty ciphertext, whose tag is still checked.
    if (ciphertext_and_tag.size() < aead_tag_size) {
        return std::nullopt;
    }
    const auto ciphertext = ciphertext_and_tag.first(ciphertext_and_tag.size() - aead_tag_size);
    std::array<std::uint8_t, aead_tag_size> tag{};
    std::copy(ciphertext_and_tag.end() - aead_tag_size, ciphertext_and_tag.end(), tag.begin());
    const CipherContext context = chacha20_poly1305(key, nonce, false);
    // Supplies the expected tag, which the final step compares with the computed one. A failure
    // here is a library error and throws, unlike a tag that does not match.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, aead_tag_size, tag.data()) != 1) {
        fail("ChaCha20-Poly1305 opening");
    }
    cipher_update(context.get(), nullptr, associated_data);
    std::vector<std::uint8_t> out(ciphertext.size());
    // The plaintext is written before the tag has been checked, so `out` must not leave this
    // function until the final step succeeds.
    cipher_update(context.get(), out.data(), ciphertext);
    // The stream cipher writes nothing at the end; the buffer only satisfies the interface.
    std::array<std::uint8_t, 16> scratch{};
    int written = 0;
    if (EVP_CipherFinal_ex(context.get(), scratch.data(), &written) != 1) {
        ERR_clear_error();
        // Text that failed authentication is erased before its memory is released.
        wipe(out);
        return std::nullopt;
    }
    return out;
}

} // namespace varnel::crypto
