// The Secret Service of a private session bus (tests/support/private_keyring.sh): storing, reading back and
// deleting, and the size limit.

#include "account/keychain.hpp"
#include "account/store.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

namespace store = varnel_desktop::account::store;

class PrivateKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // Never the user's own keyring: only inside the wrapper's private bus.
        if (const char* inside = std::getenv("VARNEL_PRIVATE_KEYRING");
            inside == nullptr || inside != std::string("1")) {
            GTEST_SKIP() << "run through tests/support/private_keyring.sh";
        }
    }

    const store::Keychain& keychain_ = store::secret_service();
};

TEST_F(PrivateKeyring, AnItemIsStoredReplacedReadBackAndDeleted) {
    EXPECT_EQ(keychain_.get("mac-a").value(), std::nullopt);
    ASSERT_TRUE(keychain_.set("mac-a", "first"));
    ASSERT_TRUE(keychain_.set("mac-a", "second"));
    ASSERT_TRUE(keychain_.set("mac-b", "other"));
    EXPECT_EQ(keychain_.get("mac-a").value(), "second");
    ASSERT_TRUE(keychain_.remove("mac-a"));
    EXPECT_EQ(keychain_.get("mac-a").value(), std::nullopt);
    EXPECT_EQ(keychain_.get("mac-b").value(), "other");
    EXPECT_TRUE(keychain_.remove("mac-a")) << "a missing item deletes fine";
    EXPECT_FALSE(keychain_.get(std::string("mac-b\0x", 7))) << "a NUL would name another item";
}

TEST_F(PrivateKeyring, ItemsOfMoreThan4096BytesAreRefused) {
    ASSERT_TRUE(keychain_.set("mac-size", std::string(4096, 'x')));
    EXPECT_EQ(keychain_.get("mac-size").value(), std::string(4096, 'x'));
    EXPECT_EQ(keychain_.set("mac-size", std::string(4097, 'x')).error(), "the keyring item is too large");
    EXPECT_EQ(keychain_.get("mac-size").error(), "the keyring item is too large");
    EXPECT_EQ(store::Store().load("mac-size").error(), "the keyring item is too large");
    ASSERT_TRUE(keychain_.remove("mac-size"));
}

} // namespace
