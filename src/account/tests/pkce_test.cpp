// The proof key and the sentences of the sign-in's failures.

#include "account/failure.hpp"
#include "account/pkce.hpp"

#include <gtest/gtest.h>

namespace {

namespace account = varnel_desktop::account;

// The RFC's published pair pins both steps, octets to verifier and verifier to challenge, so a
// mistake in either one shows here and not first at the server.
TEST(Pkce, MatchesTheVectorOfRfc7636) {
    // 32 octets are 256 bits; at 6 bits a character that takes 43 characters, the last one partly
    // filled, and no padding is added.
    const unsigned char octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                    125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                    191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    const std::string verifier = account::base64url(octets);
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    // The challenge is taken from the verifier's text, not from the octets behind it.
    EXPECT_EQ(account::challenge_of(verifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, RandomTextsAre43Base64urlCharactersAndDiffer) {
    const auto a = account::random_text();
    const auto b = account::random_text();
    // Either draw can fail, so both are checked before they are dereferenced.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 43U);
    EXPECT_TRUE(account::is_base64url(*a));
    // A repeated text would mean the draw isn't fresh on each call.
    EXPECT_NE(*a, *b);
    EXPECT_FALSE(account::is_base64url("abc=")) << "no padding";
    // '+' and '/' belong to plain base64; the URL alphabet has '-' and '_' in their place.
    EXPECT_FALSE(account::is_base64url("a+b/"));
}

TEST(FailureMessage, SaysWhatHappenedWithTheServersHost) {
    using account::Failure;
    struct Case {
        Failure failure;
        const char* sentence;
    };
    // The inner braces build the Failure around one kind. For a refusal, a known error code picks
    // the sentence; with an empty code and status 503, the sentence falls back to naming the HTTP
    // status.
    const Case cases[] = {
        {{account::Cancelled{}}, "Sign-in cancelled."},
        {{account::Declined{}}, "Sign-in was cancelled in the browser. Nothing was added."},
        {{account::TimedOut{}}, "Sign-in timed out waiting for the browser. Click Sign in to try again."},
        {{account::Start{"no randomness: boom"}}, "Couldn't start signing in: no randomness: boom"},
        {{account::Unreachable{"Couldn't connect to server"}},
         "Couldn't reach varnel.app: Couldn't connect to server"},
        {{account::Refused{"no_relay", 409}}, "The relay isn't open yet. Try again later."},
        {{account::Refused{"invalid_code", 400}},
         "That sign-in ran out or was already used. Click Sign in to try again."},
        {{account::Refused{"rate_limited", 429}},
         "Too many sign-ins from here. Wait a few minutes and try again."},
        {{account::Refused{"too_many_macs", 403}},
         "Your account has the most computers it can. Remove one at varnel.app/account, then sign in again."},
        {{account::Refused{"gone", 404}},
         "varnel.app can't sign a computer in this way yet. Add this computer by hand at varnel.app/account, "
         "and paste its token under Use a different relay."},
        {{account::Refused{"", 503}},
         "varnel.app couldn't sign this computer in (HTTP 503). Try again in a minute."},
        {{account::Unexpected{"no computer"}}, "varnel.app answered something unexpected (no computer)."},
        {{account::NotKept{"the keyring didn't keep it"}},
         "Signed in, but the token couldn't be kept on this computer: the keyring didn't keep it. Nothing "
         "was added."},
    };
    for (const auto& c : cases) {
        // The host is handed in by the caller, since the failure itself doesn't carry it;
        // sentences without a host ignore it.
        EXPECT_EQ(c.failure.message("varnel.app"), c.sentence);
    }
}

} // namespace
