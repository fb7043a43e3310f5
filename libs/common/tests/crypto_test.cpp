#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/identity.hpp"
#include "common/time.hpp"

#include <gtest/gtest.h>

using namespace varnel;

TEST(Crypto, HmacSha256MatchesRfc4231) {
    // RFC 4231, test case 2.
    EXPECT_EQ(encoding::hex(crypto::hmac_sha256(crypto::bytes_of("Jefe"),
                                                crypto::bytes_of("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(encoding::hex(crypto::sha256(crypto::bytes_of("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, IdentityProofIsKeyedWithTheToken) {
    const std::string challenge(64, 'a');
    const auto one = identity::proof("token-one", challenge);
    EXPECT_EQ(one, identity::proof("token-one", challenge));
    EXPECT_NE(one, identity::proof("token-two", challenge));
    const std::string message = std::string(identity::proof_label) + challenge;
    EXPECT_EQ(one,
              encoding::hex(crypto::hmac_sha256(crypto::bytes_of("token-one"), crypto::bytes_of(message))));
}

TEST(Encoding, HexRoundTrip) {
    EXPECT_EQ(encoding::hex(std::string_view("\x00\xff\x10", 3)), "00ff10");
    EXPECT_EQ(encoding::from_hex("00FF10"), (std::vector<std::uint8_t>{0, 255, 16}));
    EXPECT_FALSE(encoding::from_hex("abc"));
    EXPECT_FALSE(encoding::from_hex("zz"));
}

TEST(Time, UtcTexts) {
    using namespace std::chrono;
    const auto just_after_midnight = sys_days{2026y / 1 / 31} + 0h + 0min + 0s + 42ms;
    EXPECT_EQ(time::iso(just_after_midnight), "2026-01-31T00:00:00.042Z");
    EXPECT_EQ(time::day(just_after_midnight), "2026-01-31");
    EXPECT_EQ(time::day(just_after_midnight - 43ms), "2026-01-30");
    EXPECT_EQ(time::now_iso().size(), 24u);
}
