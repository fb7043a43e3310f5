// The T3 credential store over a keyring in memory: the legacy file moved in, the checks of its files and of
// the lock file, the five texts for every failure, and the one mutex that all stores of a file share.

#include "credential_files.hpp"
#include "memory_keyring.hpp"
#include "server/handoff/t3/credential_store.hpp"
#include "server/handoff/t3/credential_texts.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_modes.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace varnel_server::handoff::t3;
using varnel_test::CredentialFiles;

// A credential file's canonical path decides its keyring item, its lock file and the mutex its
// stores share, and the tests follow a value through these. Reads prefer the keyring item and
// otherwise move a legacy file's value in; writes and removals also clear that file away. The
// tests set up files, modes or keyring failures, call the store, then check both the error text
// and what is left in the keyring and on disk.
constexpr std::string_view endpoint = "http://127.0.0.1:3773/mcp";

// The order of the members counts: store_ is built from files_ and keyring_, so it has to come
// after them.
class CredentialStoreTest : public ::testing::Test {
protected:
    // Stores made here share the fixture's keyring, so a test can look at or change an item behind
    // the store's back.
    CredentialStore store_for(const fs::path& file) {
        auto made = CredentialStore::create(file, std::string(endpoint), keyring_);
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }

    CredentialFiles files_;
    std::shared_ptr<varnel_test::MemoryKeyring> keyring_ = std::make_shared<varnel_test::MemoryKeyring>();
    CredentialStore store_ = store_for(files_.file);
};

TEST_F(CredentialStoreTest, NamesItsItemAndLockFileAfterTheCanonicalPath) {
    // The same file through a link to its folder names the same item and lock file.
    fs::create_directory_symlink(files_.folder, files_.data.path() / "linked");
    const auto linked = store_for(files_.data.path() / "linked" / files_.file.filename());
    // The credential file itself was never created. Only its folder has to exist for the path to
    // be made canonical.
    EXPECT_EQ(linked.path(), fs::canonical(files_.folder) / files_.file.filename());
    EXPECT_EQ(linked.item().account, store_.item().account);
    EXPECT_EQ(linked.lock_path(), store_.lock_path());
    EXPECT_EQ(store_.item().account.size(), 64u);
    EXPECT_EQ(store_.lock_path().filename(), ".t3-credential-lock-" + store_.item().account);
    EXPECT_EQ(store_.item().endpoint, endpoint);

    EXPECT_NE(store_for(files_.folder / "other.json").item().account, store_.item().account);
    // One path has no folder part and the other names a folder that does not exist. Both are
    // refused when the store is created, before any operation.
    for (const fs::path& refused : {fs::path("bare.json"), files_.folder / "missing" / "c.json"}) {
        const auto made = CredentialStore::create(refused, std::string(endpoint), keyring_);
        ASSERT_FALSE(made) << refused;
        EXPECT_EQ(made.error(), files_not_private);
    }
}

TEST_F(CredentialStoreTest, StoresReplacesReadsAndRemovesTheValue) {
    // Nothing stored is a success without a value, not an error.
    EXPECT_EQ(store_.get().value(), std::nullopt);
    ASSERT_TRUE(store_.set("first"));
    // 4096 bytes is the largest value accepted. The loop below tries both sides of the range, 0
    // and 4097.
    ASSERT_TRUE(store_.set(std::string(4096, 'x')));
    EXPECT_EQ(store_.get().value(), std::string(4096, 'x'));
    EXPECT_EQ(varnel_test::mode_of(store_.lock_path()), 0600u);
    ASSERT_TRUE(store_.remove());
    EXPECT_EQ(store_.get().value(), std::nullopt);
    EXPECT_TRUE(store_.remove()) << "nothing stored anywhere";
    EXPECT_TRUE(fs::exists(store_.lock_path())) << "the lock file stays";

    for (const std::string& wrong : {std::string(), std::string(4097, 'x')}) {
        EXPECT_EQ(store_.set(wrong).error(), invalid_credential_size) << wrong.size();
    }
    // The removal took the item away, and the refused values never reached the keyring.
    EXPECT_EQ(keyring_->size(), 0u);
}

TEST_F(CredentialStoreTest, MovesALegacyValueIntoTheKeyringOnce) {
    CredentialFiles::write(files_.file, "legacy");
    // The read does the move: it puts the value in the keyring and deletes the file.
    EXPECT_EQ(store_.get().value(), "legacy");
    EXPECT_FALSE(fs::exists(files_.file));
    EXPECT_EQ(store_.get().value(), "legacy") << "now from the keyring";

    // An empty legacy file moves as an empty value (its reader refuses it).
    ASSERT_TRUE(store_.remove());
    CredentialFiles::write(files_.file, "");
    // An empty value is not the same as no value. set() refuses an empty string, but a move
    // carries it over as it is.
    EXPECT_EQ(store_.get().value(), "");
    EXPECT_FALSE(fs::exists(files_.file));
}

TEST_F(CredentialStoreTest, AnItemWinsOverALegacyFileUntilTheNextWrite) {
    ASSERT_TRUE(store_.set("item"));
    // Written after set(), because a write deletes the legacy file. The read that follows finds
    // the item and leaves the file alone.
    CredentialFiles::write(files_.file, "legacy");
    EXPECT_EQ(store_.get().value(), "item");
    EXPECT_TRUE(fs::exists(files_.file));
    ASSERT_TRUE(store_.set("new"));
    EXPECT_FALSE(fs::exists(files_.file));

    CredentialFiles::write(files_.file, "legacy");
    // Both places are cleared. If the file stayed, the next read would move its value in and bring
    // the credential back.
    ASSERT_TRUE(store_.remove());
    EXPECT_FALSE(fs::exists(files_.file));
    EXPECT_EQ(store_.get().value(), std::nullopt);
}

TEST_F(CredentialStoreTest, ALegacyFileThatIsNotPrivateBlocksEveryOperation) {
    const auto other_link = files_.folder / "second-link";
    // Too many permissions, a second hard link and a symbolic link each make a file not private.
    // In the link cases the bytes are written with mode 0600, so the link alone is the cause. The
    // last file is private but one byte over the limit.
    const std::pair<std::function<void()>, std::string_view> cases[] = {
        {[&] { CredentialFiles::write(files_.file, "legacy", 0644); }, files_not_private},
        {[&] { CredentialFiles::write(files_.file, "legacy", 0640); }, files_not_private},
        {[&] {
             CredentialFiles::write(files_.file, "legacy");
             fs::create_hard_link(files_.file, other_link);
         },
         files_not_private},
        {[&] {
             CredentialFiles::write(other_link, "legacy");
             fs::create_symlink(other_link, files_.file);
         },
         files_not_private},
        {[&] { CredentialFiles::write(files_.file, std::string(4097, 'x')); }, credential_file_too_large},
    };
    for (const auto& [lay_out, text] : cases) {
        // Removing a path that does not exist is no error, so the first round can pass here too.
        // For a symbolic link, the link goes and not its target.
        fs::remove(files_.file);
        fs::remove(other_link);
        lay_out();
        // Clears the "new" that the previous round left. With an item present, the read below
        // would return it and never look at the file.
        ASSERT_TRUE(keyring_->remove(store_.item()));

        EXPECT_EQ(store_.get().error(), text);
        // The write reaches the keyring before the legacy file refuses to go; a removal leaves the item.
        EXPECT_EQ(store_.set("new").error(), text);
        EXPECT_EQ(keyring_->get(store_.item()).value(), "new");
        // A removal checks the legacy file before it touches the keyring, unlike a write.
        EXPECT_EQ(store_.remove().error(), text);
        EXPECT_EQ(keyring_->get(store_.item()).value(), "new");
        EXPECT_EQ(store_.get().value(), "new") << "an item is read before the file";
    }
}

TEST_F(CredentialStoreTest, ALockFileOrFolderThatIsNotPrivateBlocksEveryOperation) {
    const std::function<void()> lay_outs[] = {
        [&] { CredentialFiles::write(store_.lock_path(), "", 0644); },
        [&] {
            // The target has mode 0600, so it is the link that is refused and not the file behind
            // it.
            CredentialFiles::write(files_.folder / "target", "");
            fs::create_symlink(files_.folder / "target", store_.lock_path());
        },
        [&] { ASSERT_EQ(::chmod(files_.folder.c_str(), 0770), 0); },
    };
    for (const auto& lay_out : lay_outs) {
        // Undoes the previous round, so that each layout is the only thing wrong.
        fs::remove(store_.lock_path());
        ASSERT_EQ(::chmod(files_.folder.c_str(), 0700), 0);
        lay_out();
        EXPECT_EQ(store_.get().error(), files_not_private);
        EXPECT_EQ(store_.set("v").error(), files_not_private);
        EXPECT_EQ(store_.remove().error(), files_not_private);
        EXPECT_EQ(store_.preflight().error(), files_not_private);
        EXPECT_EQ(store_.set("").error(), files_not_private) << "the locks come before the size check";
    }
    EXPECT_EQ(keyring_->size(), 0u);
}

TEST_F(CredentialStoreTest, TheLegacyConnectionsFilesNeedADataDirectoryOthersCannotWrite) {
    // This file lies directly in the data directory, so that is the folder whose mode is checked.
    const auto legacy = store_for(files_.data.path() / "t3-oauth.json");
    ASSERT_TRUE(legacy.set("v"));
    ASSERT_EQ(::chmod(files_.data.path().c_str(), 0750), 0) << "readable by the group is fine";
    EXPECT_EQ(legacy.get().value(), "v");
    // Write permission for the group is what tips it: 0750 passed and 0770 does not.
    ASSERT_EQ(::chmod(files_.data.path().c_str(), 0770), 0);
    EXPECT_EQ(legacy.get().error(), files_not_private);
    ASSERT_EQ(::chmod(files_.data.path().c_str(), 0700), 0);
}

TEST_F(CredentialStoreTest, KeyringFailuresReadAsUnavailable) {
    CredentialFiles::write(files_.file, "legacy");
    // Even a read fails now, because with a legacy file present it has to write to the keyring
    // first.
    keyring_->fail_set = true;
    EXPECT_EQ(store_.get().error(), storage_unavailable);
    EXPECT_TRUE(fs::exists(files_.file)) << "a move that failed keeps the file";
    EXPECT_EQ(store_.set("v").error(), storage_unavailable);
    EXPECT_EQ(store_.preflight().error(), storage_unavailable);
    keyring_->fail_set = false;

    // A write counts only when the value read back is the same. For a move this matters most,
    // since deleting the file would destroy the only good copy.
    keyring_->keeps_other_bytes = true;
    EXPECT_EQ(store_.get().error(), storage_unavailable);
    EXPECT_TRUE(fs::exists(files_.file));
    EXPECT_EQ(store_.set("v").error(), storage_unavailable);
    EXPECT_EQ(store_.preflight().error(), storage_unavailable);
    keyring_->keeps_other_bytes = false;

    keyring_->fail_get = true;
    EXPECT_EQ(store_.get().error(), storage_unavailable);
    EXPECT_EQ(store_.set("v").error(), storage_unavailable);
    EXPECT_EQ(store_.preflight().error(), storage_unavailable);
    keyring_->fail_get = false;

    // Placed directly in the keyring, since set() would refuse 4097 bytes. The read reports an
    // error and does not fall back to the legacy file.
    keyring_->put(store_.item(), std::string(4097, 'x'));
    EXPECT_EQ(store_.get().error(), storage_unavailable) << "an item too large";

    // Every probe went, whatever failed; only the store's own item is left.
    EXPECT_EQ(keyring_->size(), 1u);

    keyring_->fail_remove = true;
    EXPECT_EQ(store_.remove().error(), storage_unavailable);
    EXPECT_EQ(store_.preflight().error(), storage_unavailable);
    keyring_->fail_remove = false;

    // Counted afresh, because the preflight above could not remove things and may have left its
    // probe behind.
    const auto before = keyring_->size();
    EXPECT_TRUE(store_.preflight());
    EXPECT_EQ(keyring_->size(), before) << "a probe that was read back is removed";
}

TEST_F(CredentialStoreTest, StoresOfOneFileNeverOverlapInsideTheProcess) {
    // Were its mutex not shared, the second store would find the lock file held by the first.
    std::atomic<bool> found_held = false;
    auto second = CredentialStore::create(files_.file, std::string(endpoint), keyring_,
                                          LockWait{.held = [&] { found_held = true; }})
                      .value();
    // Counts the keyring reads in progress, and most keeps the highest count seen. Two overlapping
    // reads would make it 2.
    std::atomic<int> inside = 0;
    std::atomic<int> most = 0;
    std::atomic<bool> second_started = false;
    keyring_->on_get = [&] {
        most = std::max(most.load(), ++inside);
        // The first read waits for the other store's call to have begun.
        varnel_test::eventually([&] { return second_started.load(); });
        --inside;
    };
    std::thread first([&] { EXPECT_TRUE(store_.get()); });
    // The second thread starts only once the first is inside the keyring, so the first already
    // holds the locks.
    ASSERT_TRUE(varnel_test::eventually([&] { return inside.load() == 1; }));
    std::thread other([&] {
        second_started = true;
        EXPECT_TRUE(second.get());
    });
    // Both threads use locals of this test by reference, so they must end before the results are
    // read and the scope closes.
    first.join();
    other.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_FALSE(found_held.load());
}

} // namespace
