// Once per user: the lock on `agent.lock` lets one holder through at a time.

#include "agent/instance_lock.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using varnel_desktop::agent::InstanceLock;

TEST(InstanceLock, OneHolderAtATimeAndFreeOnceItGoes) {
    const varnel_test::TempDir folder;
    const auto file = folder.path() / "agent.lock";
    {
        // `first` lives until the block ends, so the second take meets a lock that this same
        // process still holds.
        const auto first = InstanceLock::take(file);
        ASSERT_TRUE(first) << first.error().text;
        const auto second = InstanceLock::take(file);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().why, InstanceLock::Refusal::held);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600);
    }
    // Leaving the block destroyed `first`, and that alone frees the lock; the file itself was
    // never removed by the test.
    EXPECT_TRUE(InstanceLock::take(file));
}

TEST(InstanceLock, ALinkInPlaceOfTheFileIsNotFollowed) {
    const varnel_test::TempDir folder;
    const auto target = folder.path() / "elsewhere";
    const auto file = folder.path() / "agent.lock";
    // The target doesn't exist, so the link dangles: a take that followed it and created the file
    // would leave one at `elsewhere`, which the last check rules out.
    std::filesystem::create_symlink(target, file);
    const auto taken = InstanceLock::take(file);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().why, InstanceLock::Refusal::failed);
    EXPECT_FALSE(std::filesystem::exists(target));
}

} // namespace
