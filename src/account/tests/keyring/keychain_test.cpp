// The Secret Service of a private session bus (tests/support/private_keyring.sh): storing, reading back and
// deleting, the size limit, and the items that earlier builds wrote under their own service.

#include "account/keychain.hpp"
#include "account/store.hpp"
#include "tests/support/private_keyring.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <string>

namespace {

namespace store = varnel_desktop::account::store;

// The tests share one keyring, so they use different account names and don't meet each other's
// items.
class PrivateKeyring : public varnel_test::PrivateKeyringTest {
protected:
    const store::Keychain& keychain_ = store::secret_service();
};

TEST_F(PrivateKeyring, AnItemIsStoredReplacedReadBackAndDeleted) {
    EXPECT_EQ(keychain_.get("mac-a").value(), std::nullopt);
    ASSERT_TRUE(keychain_.set("mac-a", "first"));
    // A second write under the same account replaces the first; the read below must give "second".
    ASSERT_TRUE(keychain_.set("mac-a", "second"));
    ASSERT_TRUE(keychain_.set("mac-b", "other"));
    EXPECT_EQ(keychain_.get("mac-a").value(), "second");
    ASSERT_TRUE(keychain_.remove("mac-a"));
    EXPECT_EQ(keychain_.get("mac-a").value(), std::nullopt);
    EXPECT_EQ(keychain_.get("mac-b").value(), "other");
    EXPECT_TRUE(keychain_.remove("mac-a")) << "a missing item deletes fine";
    // The length of 7 keeps the NUL and the "x" in the name. Read as a C string it would be
    // "mac-b", which exists at this point, so a lookup that let it through would return "other".
    EXPECT_FALSE(keychain_.get(std::string("mac-b\0x", 7))) << "a NUL would name another item";
}

// The limit is inclusive: 4096 bytes are stored and read back, 4097 are refused.
TEST_F(PrivateKeyring, ItemsOfMoreThan4096BytesAreRefused) {
    ASSERT_TRUE(keychain_.set("mac-size", std::string(4096, 'x')));
    EXPECT_EQ(keychain_.get("mac-size").value(), std::string(4096, 'x'));
    EXPECT_EQ(keychain_.set("mac-size", std::string(4097, 'x')).error(), "the keyring item is too large");
    // The read fails as well instead of giving the 4096 bytes from before, so the refused write
    // has still replaced the item. It stays unreadable until it is removed.
    EXPECT_EQ(keychain_.get("mac-size").error(), "the keyring item is too large");
    EXPECT_EQ(store::Store().load("mac-size").error(), "the keyring item is too large");
    ASSERT_TRUE(keychain_.remove("mac-size"));
}

// An item as an earlier build wrote it: its own schema name and `service`.
class EarlierItems : public PrivateKeyring {
protected:
    // The zeroed rest of `attributes` ends the list after these two. With `SECRET_SCHEMA_NONE`
    // libsecret matches the schema's name as well as the attributes, so the name must be the
    // earlier build's.
    static SecretSchema schema() {
        SecretSchema earlier{};
        earlier.name = "mac.varnel.relay-account";
        earlier.flags = SECRET_SCHEMA_NONE;
        earlier.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        earlier.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return earlier;
    }
    static void write_earlier(const std::string& account, const std::string& data) {
        const SecretSchema earlier = schema();
        // The last nullptr ends the attribute list. A failed ASSERT leaves just this helper, and
        // the calling test goes on.
        ASSERT_TRUE(secret_password_store_sync(
            &earlier, SECRET_COLLECTION_DEFAULT, "Varnel relay account", data.c_str(), nullptr, nullptr,
            "service", "mac.varnel.relay-account", "account", account.c_str(), nullptr));
    }
    static std::optional<std::string> read_earlier(const std::string& account) {
        const SecretSchema earlier = schema();
        gchar* found =
            secret_password_lookup_sync(&earlier, nullptr, nullptr, "service", "mac.varnel.relay-account",
                                        "account", account.c_str(), nullptr);
        // Null stands for a missing item and for a failed lookup alike, as no error is asked for.
        if (found == nullptr) {
            return std::nullopt;
        }
        // The text belongs to the caller and is copied before libsecret's own function frees it.
        std::string data(found);
        secret_password_free(found);
        return data;
    }
};

TEST_F(EarlierItems, AreReadOnceAndMovedToThisBuildsService) {
    const std::string item = R"({"token":"vrnm_earlier","relayUrl":"wss://relay.example",)"
                             R"("accountUrl":"https://accounts.example"})";
    write_earlier("mac-moved", item);
    // This first read does the moving: afterwards the earlier item is gone and the second read
    // finds the same text in its new place.
    EXPECT_EQ(keychain_.get("mac-moved").value(), item);
    EXPECT_EQ(read_earlier("mac-moved"), std::nullopt) << "moved, not copied";
    EXPECT_EQ(keychain_.get("mac-moved").value(), item) << "under this build's service";
    EXPECT_EQ(store::Store().load("mac-moved").value()->token, "vrnm_earlier");
    ASSERT_TRUE(keychain_.remove("mac-moved"));
}

TEST_F(EarlierItems, GiveWayToThisBuildsItemAndGoWithItsChangeOrRemoval) {
    // Both there: this build's is read and the earlier one left for a write or removal to take away.
    ASSERT_TRUE(keychain_.set("mac-both", "current"));
    write_earlier("mac-both", "earlier");
    EXPECT_EQ(keychain_.get("mac-both").value(), "current");
    ASSERT_TRUE(keychain_.set("mac-both", "newer"));
    EXPECT_EQ(read_earlier("mac-both"), std::nullopt);

    // Written again because the `set` above took the first one away; now the removal has to do the
    // same.
    write_earlier("mac-both", "earlier");
    ASSERT_TRUE(keychain_.remove("mac-both"));
    EXPECT_EQ(read_earlier("mac-both"), std::nullopt) << "signing out leaves no earlier secret behind";
    // An earlier item left behind would be moved over by this read and bring the deleted sign-in
    // back.
    EXPECT_EQ(keychain_.get("mac-both").value(), std::nullopt);
}

} // namespace
