// The T3 credential store against the Secret Service of a private session bus
// (tests/support/private_keyring.sh), and its lock file taken by another process.

#include "../credential_files.hpp"
#include "server/handoff/t3/credential_store.hpp"
#include "server/handoff/t3/credential_texts.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/private_keyring.hpp"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace varnel_server::handoff::t3;
using varnel_test::CredentialFiles;

// store_for falls back to this endpoint, so a test that changes only the file or only the endpoint
// gets a different keyring item.
constexpr std::string_view endpoint = "http://127.0.0.1:3773/mcp";

// Another process of the user holding the lock file until it is let go.
class LockHolder {
public:
    // Returns once the child has reported over the ready pipe, so locked() is settled before the
    // test goes on. The lock file must exist already: the child opens it without O_CREAT, and a
    // missing file gives locked() == false.
    explicit LockHolder(const fs::path& lock_path) {
        int ready[2];
        int release[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
        // Taken before the fork, so that the child has no string work left to do.
        const char* path = lock_path.c_str();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe in the child of a process with threads.
            const int fd = ::open(path, O_RDWR | O_CLOEXEC);
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        // The parent has closed its own write end by now, so a child that dies without reporting
        // gives end of file, a read of 0 and locked_ false, instead of a hang.
        locked_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { let_go(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return locked_; }
    // Waits for the child to exit, which closes its descriptor and frees the flock, so the lock is
    // gone when this returns. A second call, such as the destructor's after an explicit one, finds
    // release_ at -1 and does nothing.
    void let_go() {
        if (release_ < 0) {
            return;
        }
        // The byte is needed: the child inherited its own copy of the write end, so closing the
        // parent's copy alone would not end its read.
        const char byte = 'x';
        (void)!::write(release_, &byte, 1);
        ::close(release_);
        release_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

class PrivateKeyring : public varnel_test::PrivateKeyringTest {
protected:
    CredentialStore store_for(const fs::path& file, std::string_view at = endpoint, LockWait wait = {}) {
        auto made = CredentialStore::create(file, std::string(at), secret_service(), std::move(wait));
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }

    CredentialFiles files_;
};

TEST_F(PrivateKeyring, StoresReadsReplacesAndRemovesOneItemPerConnectionAndEndpoint) {
    const auto store = store_for(files_.file);
    const auto other_endpoint = store_for(files_.file, "https://t3.example/mcp");
    const auto other_connection = store_for(files_.folder / "other.json");
    EXPECT_EQ(store.get().value(), std::nullopt);
    ASSERT_TRUE(store.set("first"));
    // The length keeps the embedded null: 6 bytes of "second", 1 null and 5 of "bytes" make 12.
    // Built from the literal alone, the string would stop after "second".
    ASSERT_TRUE(store.set(std::string("second\0bytes", 12)));
    ASSERT_TRUE(other_endpoint.set("endpoint"));
    ASSERT_TRUE(other_connection.set("connection"));
    EXPECT_EQ(store.get().value(), std::string("second\0bytes", 12));
    EXPECT_EQ(other_endpoint.get().value(), "endpoint");
    EXPECT_EQ(other_connection.get().value(), "connection");
    ASSERT_TRUE(store.remove());
    EXPECT_EQ(store.get().value(), std::nullopt);
    EXPECT_EQ(other_endpoint.get().value(), "endpoint");
    // Removing an item that is already gone counts as success.
    EXPECT_TRUE(store.remove());
    ASSERT_TRUE(other_endpoint.remove());
    ASSERT_TRUE(other_connection.remove());
}

// The legacy file is written after the store is made, so it is the first get that moves its
// content into the keyring and deletes the file.
TEST_F(PrivateKeyring, MovesTheLegacyFileInAndLeavesNoProbe) {
    const auto store = store_for(files_.file);
    CredentialFiles::write(files_.file, R"({"access_token":"t"})");
    EXPECT_EQ(store.get().value(), R"({"access_token":"t"})");
    EXPECT_FALSE(fs::exists(files_.file));
    // A new store of the same file and endpoint names the same item.
    EXPECT_EQ(store_for(files_.file).get().value(), R"({"access_token":"t"})");

    EXPECT_TRUE(store.preflight());
    ASSERT_TRUE(store.remove());
    // Nothing is left in the keyring under this schema: no probe, no item.
    const std::string probe_search =
        "secret-tool search --all xdg:schema app.varnel.Varnel.T3Host 2>&1 | grep -c '^attribute.account' "
        "|| true";
    FILE* out = ::popen(probe_search.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char count[16] = {};
    ASSERT_NE(std::fgets(count, sizeof count, out), nullptr);
    ::pclose(out);
    // grep -c prints a count even when nothing matches, and fgets keeps the newline.
    EXPECT_EQ(std::string(count), "0\n");
}

TEST_F(PrivateKeyring, AnotherProcessHoldingTheLockMakesOperationsWaitThenGiveUp) {
    const auto patient = store_for(files_.file);
    ASSERT_TRUE(patient.set("v")); // makes the lock file
    const auto hasty =
        store_for(files_.file, endpoint,
                  LockWait{.poll = std::chrono::milliseconds(5), .limit = std::chrono::milliseconds(100)});
    {
        // The inner block ends this holder before the next one starts. Two at once would hang the
        // test, since the second child would block in flock and never report.
        LockHolder holder(patient.lock_path());
        ASSERT_TRUE(holder.locked());
        EXPECT_EQ(hasty.get().error(), storage_busy);
        EXPECT_EQ(hasty.set("").error(), storage_busy) << "the locks come before the size check";
    }

    // Let go while an operation waits: it goes ahead.
    std::atomic<bool> waiting = false;
    // The held callback runs on the reader thread while the test thread polls the flag, which is
    // why the flag is atomic.
    const auto waiter = store_for(files_.file, endpoint, LockWait{.held = [&] { waiting = true; }});
    LockHolder holder(patient.lock_path());
    ASSERT_TRUE(holder.locked());
    std::optional<std::string> read;
    // A failed get becomes nullopt, so it shows up as a mismatch below rather than as an exception
    // that would end the process from this thread. The plain optional may be read after join.
    std::thread reader([&] { read = waiter.get().value_or(std::nullopt); });
    ASSERT_TRUE(varnel_test::eventually([&] { return waiting.load(); }));
    holder.let_go();
    reader.join();
    EXPECT_EQ(read, "v");
    ASSERT_TRUE(patient.remove());
}

} // namespace
