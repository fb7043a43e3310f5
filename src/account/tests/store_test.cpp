// The credential store over a counting keychain: what loads as none, what is an error, and the cache's two
// lifetimes on an injected clock.

#include "account/store.hpp"
#include "account/tests/fake_keychain.hpp"

#include <gtest/gtest.h>

namespace {

namespace store = varnel_desktop::account::store;
namespace prefs = varnel_desktop::prefs;
using account_test::FakeKeychain;
using namespace std::chrono_literals;
using Age = store::Lookup::Age;

const store::Credentials sample{
    .token = "vrnm_secret", .relay_url = "https://relay.varnel.app", .account_url = "https://varnel.app"};

// The cache reads its time from now_, which moves only through advance(), so lifetimes of minutes
// are tested exactly and without sleeping. now_ is declared before the cache whose clock reads it.
class CredentialStore : public ::testing::Test {
protected:
    void advance(std::chrono::seconds by) { now_ += by; }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
    FakeKeychain keychain_;
    store::Cache cache_{[this] { return now_; }};
    store::Store store_{keychain_, cache_};
    prefs::RelayAccount account_{
        .mac_id = "mac-1", .email = std::nullopt, .account_url = "https://varnel.app"};
};

TEST(CredentialsJson, IsCompactInItsOrderAndReadsBackStrictly) {
    // The exact text is pinned, key order and spacing included, because it is what gets written to
    // the keychain.
    EXPECT_EQ(
        store::to_json(sample),
        R"({"token":"vrnm_secret","relayUrl":"https://relay.varnel.app","accountUrl":"https://varnel.app"})");
    EXPECT_EQ(store::credentials_from_json(store::to_json(sample)), sample);
    // Reading doesn't depend on key order and passes over unknown keys. A missing key, a repeated
    // one or a number for a text each make it fail.
    EXPECT_TRUE(store::credentials_from_json(R"({"accountUrl":"a","x":1,"relayUrl":"r","token":"t"})"));
    EXPECT_FALSE(store::credentials_from_json(R"({"token":"t","relayUrl":"r"})"));
    EXPECT_FALSE(
        store::credentials_from_json(R"({"token":"t","token":"u","relayUrl":"r","accountUrl":"a"})"));
    EXPECT_FALSE(store::credentials_from_json(R"({"token":1,"relayUrl":"r","accountUrl":"a"})"));
}

TEST_F(CredentialStore, AnItemWithAnEmptyTextLoadsAsNoneAndOneThatIsNoSignInFails) {
    // These are well-formed JSON with the right keys, so a blank field means no sign-in rather
    // than an error.
    for (const auto* item : {R"({"token":"","relayUrl":"r","accountUrl":"a"})",
                             R"({"token":"t","relayUrl":"","accountUrl":"a"})",
                             R"({"token":"t","relayUrl":"r","accountUrl":""})"}) {
        keychain_.put("mac-1", item);
        const auto loaded = store_.load("mac-1");
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(*loaded, std::nullopt) << item;
    }
    // Loading again sees the replaced item, so load goes to the keychain and not to the cache.
    keychain_.put("mac-1", "token=abc");
    EXPECT_EQ(store_.load("mac-1").error(), "the keyring item isn't a sign-in");
    // An id with no item is a none as well; an error is kept for an unreadable item or a failing
    // keychain.
    EXPECT_EQ(store_.load("mac-2").value(), std::nullopt);
    keychain_.fail_with("keyring: locked");
    EXPECT_EQ(store_.load("mac-1").error(), "keyring: locked");
}

TEST_F(CredentialStore, SavedCredentialsAreServedFromTheCacheUntilDeleted) {
    ASSERT_TRUE(store_.save("mac-1", sample));
    EXPECT_EQ(store_.credentials(account_), sample);
    // Saving fills the cache too, so the first use costs no keychain read.
    EXPECT_EQ(keychain_.reads(), 0);
    ASSERT_TRUE(store_.remove("mac-1"));
    // Removal forgets the cached value instead of remembering a none, so the next lookup asks the
    // keychain, hence the one read below.
    EXPECT_EQ(cache_.remembered("mac-1").age, Age::missing);
    EXPECT_EQ(store_.credentials(account_), std::nullopt);
    EXPECT_EQ(keychain_.reads(), 1);
    EXPECT_TRUE(store_.remove("mac-1")) << "a missing item deletes fine";
}

TEST_F(CredentialStore, AFailedSaveLeavesTheCacheAsItWas) {
    // A fresh none is put in first. Had the failed save cached its credentials, they would be
    // found below although the keychain never kept them.
    cache_.remember("mac-1", std::nullopt);
    keychain_.fail_with("keyring: no collection");
    EXPECT_EQ(store_.save("mac-1", sample).error(), "keyring: no collection");
    const auto lookup = cache_.remembered("mac-1");
    EXPECT_EQ(lookup.age, Age::fresh);
    EXPECT_EQ(lookup.credentials, std::nullopt);
}

TEST_F(CredentialStore, FoundCredentialsLiveFiveMinutesAndANoneHalfAMinute) {
    cache_.remember("mac-1", sample);
    // The limit itself is already stale: fresh at 299 seconds, stale at 300. For a none the same
    // holds at 29 and 30.
    advance(299s);
    EXPECT_EQ(cache_.remembered("mac-1").age, Age::fresh);
    EXPECT_EQ(cache_.remembered("mac-2").age, Age::missing) << "another Mac id, even while fresh";
    advance(1s);
    const auto stale = cache_.remembered("mac-1");
    EXPECT_EQ(stale.age, Age::stale);
    // A stale lookup still hands back the old value; it is up to the caller whether to use it.
    EXPECT_EQ(stale.credentials, sample);

    // Remembering again starts a new lifetime from now, so the earlier 300 seconds don't count
    // against it.
    cache_.remember("mac-1", std::nullopt);
    advance(29s);
    EXPECT_EQ(cache_.remembered("mac-1").age, Age::fresh);
    advance(1s);
    EXPECT_EQ(cache_.remembered("mac-1").age, Age::stale);
    cache_.forget_cached();
    EXPECT_EQ(cache_.remembered("mac-1").age, Age::missing);
}

TEST_F(CredentialStore, ReadsTheKeychainAgainOnlyOnceTheCachedValueIsStale) {
    keychain_.put("mac-1", store::to_json(sample));
    EXPECT_EQ(store_.credentials(account_), sample);
    advance(299s);
    EXPECT_EQ(store_.credentials(account_), sample);
    EXPECT_EQ(keychain_.reads(), 1);
    // Changed behind the cache's back, so the new token can't be seen until the cached one turns
    // stale, one second later.
    keychain_.put("mac-1", store::to_json({.token = "vrnm_new", .relay_url = "r", .account_url = "a"}));
    advance(1s);
    EXPECT_EQ(store_.credentials(account_)->token, "vrnm_new");
    EXPECT_EQ(keychain_.reads(), 2);
}

TEST_F(CredentialStore, AFailedReadLogsOneLineAndCountsAsNoneForHalfAMinute) {
    keychain_.put("mac-1", store::to_json(sample));
    EXPECT_TRUE(store_.credentials(account_));
    // Makes the cached value stale, so the next lookup has to read the keychain and meets the
    // failure.
    advance(300s);
    keychain_.fail_with("keyring: the service is gone");
    testing::internal::CaptureStderr();
    EXPECT_EQ(store_.credentials(account_), std::nullopt) << "a stale value is no fallback";
    advance(29s);
    // Still inside the half minute, so the none comes from the cache, with no new read and no
    // second log line.
    EXPECT_EQ(store_.credentials(account_), std::nullopt);
    const std::string logged = testing::internal::GetCapturedStderr();
    // One read that worked and one that failed.
    EXPECT_EQ(keychain_.reads(), 2);
    // Only the end of the line is compared; whatever the log puts in front is left open.
    EXPECT_TRUE(
        logged.ends_with(" account: couldn't read this computer's sign-in: keyring: the service is gone\n"))
        << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    // Completes the 30 seconds, so the recovered keychain is asked again and the sign-in returns
    // without a restart.
    advance(1s);
    keychain_.fail_with(std::nullopt);
    EXPECT_EQ(store_.credentials(account_), sample);
}

} // namespace
