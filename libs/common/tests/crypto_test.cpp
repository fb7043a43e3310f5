/*
 * Checks the cryptographic primitives, the identity proof, the hex encoding and the UTC time texts
 * against fixed expected values and against each other. Inputs written as hex pass through two
 * helpers, one returning a byte vector and one filling a fixed-size secret. Beyond matching
 * outputs, the tests for sealed data and signatures alter a byte and expect a refusal, and the key
 * exchange is run from both sides. A refusal is expected as an empty or false result, not as an
 * exception.
 */
#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/identity.hpp"
#include "common/time.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <new>

using namespace varnel;

TEST(Crypto, HmacSha256MatchesRfc4231) {
    // RFC 4231, test case 2.
    EXPECT_EQ(encoding::hex(crypto::hmac_sha256(crypto::bytes_of("Jefe"),
                                                crypto::bytes_of("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A plain SHA-256 vector, so a failure in the hash itself can be told from one in the HMAC
    // around it.
    EXPECT_EQ(encoding::hex(crypto::sha256(crypto::bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, IdentityProofIsKeyedWithTheToken) {
    const std::string challenge(64, 'a');
    const auto one = identity::proof("token-one", challenge);
    EXPECT_EQ(one, identity::proof("token-one", challenge));
    EXPECT_NE(one, identity::proof("token-two", challenge));
    // Rebuilds the proof by hand: the token is the HMAC key and the message is the label followed
    // directly by the challenge. A separator or another order would change the proof and fail
    // here.
    const std::string message = std::string(identity::proof_label) + challenge;
    EXPECT_EQ(one,
              encoding::hex(crypto::hmac_sha256(crypto::bytes_of("token-one"), crypto::bytes_of(message))));
}

TEST(Encoding, HexRoundTrip) {
    // The length 3 has to be given, as the text begins with a zero byte and would otherwise be
    // read as an empty string.
    EXPECT_EQ(encoding::hex(std::string_view("\x00\xff\x10", 3)), "00ff10");
    // Upper-case digits are read although hex() writes lower case. The two refusals below are an
    // odd number of digits and a pair that is not hex.
    EXPECT_EQ(encoding::from_hex("00FF10"), (std::vector<std::uint8_t>{0, 255, 16}));
    EXPECT_FALSE(encoding::from_hex("abc"));
    EXPECT_FALSE(encoding::from_hex("zz"));
}

TEST(Time, UtcTexts) {
    using namespace std::chrono;
    // 42ms past midnight needs its milliseconds padded to .042, and going back 43ms lands 1ms
    // before midnight, on the previous day.
    const auto just_after_midnight = sys_days{2026y / 1 / 31} + 0h + 0min + 0s + 42ms;
    EXPECT_EQ(time::iso(just_after_midnight), "2026-01-31T00:00:00.042Z");
    EXPECT_EQ(time::day(just_after_midnight), "2026-01-31");
    EXPECT_EQ(time::day(just_after_midnight - 43ms), "2026-01-30");
    // 10 characters of date, the T, 12 of time with milliseconds and the Z make 24.
    EXPECT_EQ(time::now_iso().size(), 24u);
}

namespace {

// An unreadable text is recorded as a failure and becomes an empty vector, so the test goes on
// without dereferencing an empty optional.
std::vector<std::uint8_t> from_hex(std::string_view text) {
    auto bytes = encoding::from_hex(text);
    EXPECT_TRUE(bytes) << text;
    return bytes.value_or(std::vector<std::uint8_t>{});
}

template <std::size_t N> crypto::Secret<N> secret_from_hex(std::string_view text) {
    const auto bytes = from_hex(text);
    EXPECT_EQ(bytes.size(), N);
    crypto::Secret<N> out;
    // Copies the shorter of the two lengths: a text of the wrong size fails the check above but
    // neither reads nor writes out of bounds.
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.writable().begin());
    return out;
}

} // namespace

TEST(Crypto, ChaCha20Poly1305MatchesRfc8439) {
    // RFC 8439, section 2.8.2.
    const auto key = secret_from_hex<32>("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
    const auto nonce_bytes = from_hex("070000004041424344454647");
    // A view into nonce_bytes, which must outlive it. The 24 hex digits above give exactly the 12
    // bytes claimed here.
    const std::span<const std::uint8_t, 12> nonce(nonce_bytes.data(), 12);
    const auto aad = from_hex("50515253c0c1c2c3c4c5c6c7");
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
        "the future, sunscreen would be it.";
    // 114 bytes of ciphertext, as many as the plaintext has, followed by the 16-byte tag on the
    // last line.
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca96712"
        "82fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58"
        "fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";

    const auto sealed = crypto::chacha20_poly1305_seal(key, nonce, aad, crypto::bytes_of(plaintext));
    EXPECT_EQ(encoding::hex(sealed), expected);

    const auto opened = crypto::chacha20_poly1305_open(key, nonce, aad, sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);

    // Any changed byte of the ciphertext, the tag or the associated data fails verification.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        // A fresh copy each round leaves exactly one bit changed: i from 0 to 113 hits the
        // ciphertext, 114 to 129 the tag.
        auto tampered = sealed;
        tampered[i] ^= 0x01;
        EXPECT_FALSE(crypto::chacha20_poly1305_open(key, nonce, aad, tampered)) << "byte " << i;
    }
    auto other_aad = aad;
    other_aad.back() ^= 0x80;
    EXPECT_FALSE(crypto::chacha20_poly1305_open(key, nonce, other_aad, sealed));
    // 15 bytes cannot even hold the tag, so the input must be refused before a ciphertext length
    // is worked out from it.
    EXPECT_FALSE(crypto::chacha20_poly1305_open(key, nonce, aad, std::span(sealed).first(15)));
}

TEST(Crypto, X25519MatchesRfc7748AndRefusesLowOrderKeys) {
    // RFC 7748, section 6.1.
    const auto alice =
        secret_from_hex<32>("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    const auto bob = secret_from_hex<32>("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
    const auto alice_public = crypto::x25519_public_key(alice);
    const auto bob_public = crypto::x25519_public_key(bob);
    EXPECT_EQ(encoding::hex(alice_public),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(encoding::hex(bob_public), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

    // Each side combines its own secret with the other's public key, and both must reach the same
    // 32 bytes.
    const auto shared_a = crypto::x25519(alice, bob_public);
    const auto shared_b = crypto::x25519(bob, alice_public);
    ASSERT_TRUE(shared_a && shared_b);
    EXPECT_EQ(encoding::hex(shared_a->bytes()),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_TRUE(*shared_a == *shared_b);

    // The points of order 1 and 2 (u = 0, u = 1) force an all-zero secret.
    crypto::X25519Public low_order{};
    EXPECT_FALSE(crypto::x25519(alice, low_order));
    // The coordinate is little-endian, so setting the first byte turns u = 0 into u = 1.
    low_order[0] = 1;
    EXPECT_FALSE(crypto::x25519(alice, low_order));
}

TEST(Crypto, HkdfSha256MatchesRfc5869) {
    // RFC 5869, test case 1.
    const std::vector<std::uint8_t> ikm(22, 0x0b);
    const auto salt = from_hex("000102030405060708090a0b0c");
    const auto info = from_hex("f0f1f2f3f4f5f6f7f8f9");
    const auto prk = crypto::hkdf_sha256_extract(salt, ikm);
    EXPECT_EQ(encoding::hex(prk.bytes()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    // The buffer's size decides how much is derived: 42 bytes take one full 32-byte HMAC block and
    // 10 bytes of a second.
    std::vector<std::uint8_t> okm(42);
    crypto::hkdf_sha256_expand(prk, info, okm);
    EXPECT_EQ(encoding::hex(okm),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, SecretIsZeroedWhenItsHolderGoesAway) {
    // The storage outlives the secret placed in it, so its bytes can be read after the destructor ran.
    alignas(crypto::Key32) std::array<std::byte, sizeof(crypto::Key32)> storage{};
    auto* key = new (storage.data()) crypto::Key32;
    std::ranges::fill(key->writable(), std::uint8_t{0xA5});
    // Proves that the fill reached the storage, so the zeros found at the end come from the
    // destructor and not from the initial {}.
    ASSERT_EQ(storage[0], std::byte{0xA5});
    // Runs the destructor only; the memory belongs to the array and must not be deleted.
    std::destroy_at(key);
    EXPECT_TRUE(std::ranges::all_of(storage, [](std::byte b) { return b == std::byte{0}; }));
}

TEST(Crypto, Ed25519MatchesRfc8032AndRefusesAnyChange) {
    // RFC 8032, section 7.1, tests 1 and 2.
    struct Case {
        const char* seed;
        const char* public_key;
        // Raw bytes, unlike the hex texts around it; the first case signs an empty message.
        std::vector<std::uint8_t> message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
         {},
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
         "d25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
         {0x72},
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
         "387b2eaeb4302aeeb00d291612bb0c00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.public_key);
        const auto seed = secret_from_hex<32>(c.seed);
        const auto public_key = crypto::ed25519_public_key(seed);
        EXPECT_EQ(encoding::hex(public_key), c.public_key);
        auto signature = crypto::ed25519_sign(seed, c.message);
        EXPECT_EQ(encoding::hex(signature), c.signature);
        EXPECT_TRUE(crypto::ed25519_verify(public_key, c.message, signature));

        // The added zero byte must count even after an empty message, where it is the whole
        // difference.
        auto longer = c.message;
        longer.push_back(0);
        EXPECT_FALSE(crypto::ed25519_verify(public_key, longer, signature));
        // The signature stays altered from here on, so the checks that need the valid one come
        // before this line.
        signature[10] ^= 1;
        EXPECT_FALSE(crypto::ed25519_verify(public_key, c.message, signature));
    }
    // A key that is not a curve point verifies nothing, without an exception.
    crypto::Ed25519Public not_a_point{};
    not_a_point.fill(0xff);
    EXPECT_FALSE(crypto::ed25519_verify(not_a_point, {}, crypto::Ed25519Signature{}));
}

TEST(Crypto, Sha256InPiecesEqualsTheWhole) {
    const std::string text(200'000, 'v');
    crypto::Sha256 hasher;
    for (std::size_t at = 0; at < text.size(); at += 65'536) {
        // 200,000 is no multiple of 65,536: three full pieces are followed by one of 3,392 bytes,
        // which substr cuts to what is left.
        hasher.update(crypto::bytes_of(std::string_view(text).substr(at, 65'536)));
    }
    EXPECT_EQ(hasher.finish(), crypto::sha256(crypto::bytes_of(text)));
    // After finishing, the hasher starts again from nothing.
    EXPECT_EQ(encoding::hex(hasher.finish()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
