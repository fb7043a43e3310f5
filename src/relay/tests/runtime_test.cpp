// The relay link's runtime: two io threads named "relay-rt", a pool for blocking work that the io threads
// wait for without being held, and a stop that waits for that work.

#include "relay/runtime.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <string>

namespace {

namespace relay = varnel_desktop::relay;

std::size_t threads_named(std::string_view name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    return count;
}

TEST(RelayRuntime, TwoNamedThreadsRunTasksWhileTheBlockingPoolWaits) {
    ASSERT_EQ(threads_named("relay-rt"), 0u);
    {
        relay::Runtime runtime;
        // Both io threads are up and named once each has run a task at the same time as the other.
        std::latch both(2);
        std::latch release(1);
        for (int i = 0; i < 2; ++i) {
            boost::asio::post(runtime.io(), [&] {
                both.count_down();
                release.wait();
            });
        }
        both.wait();
        EXPECT_EQ(threads_named("relay-rt"), relay::Runtime::io_threads);
        release.count_down();

        // Blocking work holds a pool thread, not an io thread: a task still runs meanwhile.
        std::latch blocked(1);
        std::atomic<bool> finished{false};
        boost::asio::post(runtime.blocking(), [&] {
            blocked.wait();
            finished = true;
        });
        auto ran = boost::asio::post(runtime.io(), boost::asio::use_future([] { return 7; }));
        EXPECT_EQ(ran.get(), 7);
        blocked.count_down();
        runtime.stop(); // waits for the blocking work
        EXPECT_TRUE(finished.load());
        runtime.stop(); // twice is harmless
    }
    EXPECT_EQ(threads_named("relay-rt"), 0u);
}

} // namespace
