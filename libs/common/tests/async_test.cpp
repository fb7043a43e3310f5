/*
 * Exercises a versioned value and a set-once result by parking coroutines on four threads and
 * changing the value from ordinary threads. The fixture keeps one io_context running for the
 * length of a test; spawn starts a coroutine on it and returns a future, so test bodies block on
 * futures and never enter the context. The helpers either wait for a change outright or race it
 * against a timer and return the index of the winner. A test that needs its coroutines started
 * before a change hands them a counter and calls wait_for on it first.
 */
#include "common/async/shared_result.hpp"
#include "common/async/watch.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using varnel::async::SharedResult;
using varnel::async::Watch;

namespace {

// An io_context run by several threads for the length of a test.
class AsyncPrimitives : public ::testing::Test {
protected:
    // The work guard already exists at this point, so run() does not return while the context is
    // still empty.
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }
    // The guard counts as outstanding work: without the reset, run() would not return and the
    // joins would block forever.
    void TearDown() override {
        work_.reset();
        for (auto& t : threads_) {
            t.join();
        }
    }
    // Each coroutine gets a strand of its own, so the two branches of an || inside it never run at
    // once, while separate coroutines still spread over the threads. An exception in the coroutine
    // reappears in the future's get().
    template <typename T> std::future<T> spawn(asio::awaitable<T> work) {
        return asio::co_spawn(asio::make_strand(io_), std::move(work), asio::use_future);
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
};

// The value is never read: callers look only at which branch of the || finished first.
asio::awaitable<bool> timed_out(asio::steady_timer::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
    co_return true;
}

// Waits until `count` coroutines have said they began: what they read before, they read before the change
// that follows.
void wait_for(const std::atomic<int>& begun, int count) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (begun.load() < count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    // The deadline turns a coroutine that never starts into this failure instead of a hang. A
    // failed ASSERT leaves only this function, so the calling test goes on.
    ASSERT_EQ(begun.load(), count);
}

// Coroutines take what they use as parameters: a capturing coroutine lambda would outlive its captures.
asio::awaitable<std::string> wait_until_ready(Watch<std::string>& watch, std::atomic<int>& begun) {
    bool counted = false;
    for (;;) {
        // Value and version come from one snapshot. A set() between here and the wait has then
        // already moved the version past seen.version, and the wait ends at once instead of
        // sleeping on a stale value.
        const auto seen = watch.snapshot();
        if (seen.value == "ready") {
            co_return seen.value;
        }
        // exchange returns the old flag, so a coroutine that loops again after "downloading" is
        // not counted twice.
        if (!std::exchange(counted, true)) {
            ++begun;
        }
        co_await watch.async_wait_change(seen.version, asio::use_awaitable);
    }
}

// Which of the two came first: 0 for the change, 1 for the time limit.
asio::awaitable<std::size_t> change_or_timeout(Watch<int>& watch, std::uint64_t seen,
                                               asio::steady_timer::duration limit) {
    // When one side finishes, || cancels the other and waits for it to end, so no wait on the
    // watch outlives this line.
    auto raced = co_await (watch.async_wait_change(seen, asio::use_awaitable) || timed_out(limit));
    co_return raced.index();
}

asio::awaitable<int> race_rounds(Watch<int>& watch) {
    int won = 0;
    for (int round = 0; round < 20; ++round) {
        // Adds 1 when the change won (index 0). Taking a fresh version each round keeps an earlier
        // change from deciding the race.
        won += co_await change_or_timeout(watch, watch.snapshot().version, 50us) == 0;
    }
    co_return won;
}

// Copies of a SharedResult share one result, so the value set through the test's copy arrives
// here. The dereference relies on the wait ending only once a value is there.
template <typename T> asio::awaitable<T> when_set(SharedResult<T> result) {
    co_await result.async_wait(asio::use_awaitable);
    co_return *result.peek();
}

// The count rises just before the wait, so a counted waiter may not be parked yet. That does no
// harm, as a wait on a result already set completes too.
template <typename T> asio::awaitable<T> when_set_counted(SharedResult<T> result, std::atomic<int>& begun) {
    ++begun;
    co_return co_await when_set(std::move(result));
}

asio::awaitable<std::size_t> change_or_timeout_counted(Watch<int>& watch, std::uint64_t seen,
                                                       asio::steady_timer::duration limit,
                                                       std::atomic<int>& begun) {
    ++begun;
    co_return co_await change_or_timeout(watch, seen, limit);
}

asio::awaitable<std::size_t> result_or_timeout(SharedResult<int> result, asio::steady_timer::duration limit) {
    auto raced = co_await (result.async_wait(asio::use_awaitable) || timed_out(limit));
    co_return raced.index();
}

} // namespace

TEST_F(AsyncPrimitives, WatchWakesEveryWaiterOnEachChangeAndTheyReadTheLatestValue) {
    Watch<std::string> watch("loading");
    std::vector<std::future<std::string>> waiters;
    std::atomic<int> begun{0};
    for (int i = 0; i < 20; ++i) {
        waiters.push_back(spawn(wait_until_ready(watch, begun)));
    }
    wait_for(begun, 20); // each saw "loading" before the changes
    // A waiter may wake on this change, read "downloading" and wait again, or find "ready"
    // straight away; both paths return "ready".
    watch.set("downloading");
    watch.set("ready");
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(w.get(), "ready");
    }
}

TEST_F(AsyncPrimitives, WatchChangeThatChangesNothingWakesNobody) {
    Watch<int> watch(1);
    const auto seen = watch.snapshot();
    EXPECT_FALSE(watch.modify([](int&) { return false; }));
    EXPECT_EQ(watch.snapshot().version, seen.version);
    // The version is still the current one, so only the 50ms timer can end the race, which gives
    // index 1.
    EXPECT_EQ(spawn(change_or_timeout(watch, seen.version, 50ms)).get(), 1u);

    // A version already passed completes at once.
    EXPECT_TRUE(watch.modify([](int& v) { return ++v; }));
    EXPECT_EQ(spawn(change_or_timeout(watch, seen.version, 5s)).get(), 0u);
}

TEST_F(AsyncPrimitives, CancelledWaitsLeaveAndLaterChangesStillWakeTheRest) {
    Watch<int> watch(0);
    // Many waits lose a race against a short timer while changes arrive from another thread.
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        while (!stop) {
            // The new value doubles as the "changed" answer: v counts up from 0, so ++v is at
            // least 1 and converts to true.
            watch.modify([](int& v) { return ++v; });
            std::this_thread::sleep_for(100us);
        }
    });
    std::vector<std::future<int>> racers;
    for (int i = 0; i < 50; ++i) {
        racers.push_back(spawn(race_rounds(watch)));
    }
    for (auto& r : racers) {
        ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
        // How many rounds were won depends on timing and is not checked; get() is there to rethrow
        // what a coroutine threw.
        r.get();
    }
    // The changer has to be finished before the snapshot below, or one of its changes could end
    // the last wait in place of set(-1).
    stop = true;
    changer.join();

    const auto seen = watch.snapshot();
    std::atomic<int> begun{0};
    auto last = spawn(change_or_timeout_counted(watch, seen.version, 10s, begun));
    wait_for(begun, 1);
    watch.set(-1);
    ASSERT_EQ(last.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(last.get(), 0u);
}

TEST_F(AsyncPrimitives, SharedResultReachesEarlyAndLateWaitersAndKeepsTheFirstValue) {
    SharedResult<std::string> result;
    std::vector<std::future<std::string>> early;
    std::atomic<int> begun{0};
    for (int i = 0; i < 10; ++i) {
        early.push_back(spawn(when_set_counted(result, begun)));
    }
    wait_for(begun, 10);
    EXPECT_FALSE(result.peek());
    EXPECT_TRUE(result.set("first"));
    EXPECT_FALSE(result.set("second"));
    for (auto& w : early) {
        ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(w.get(), "first");
    }
    EXPECT_EQ(spawn(when_set(result)).get(), "first");
    EXPECT_EQ(result.peek(), std::optional<std::string>("first"));
}

TEST_F(AsyncPrimitives, SharedResultWaitCanBeCancelled) {
    SharedResult<int> result;
    EXPECT_EQ(spawn(result_or_timeout(result, 20ms)).get(), 1u);
    EXPECT_TRUE(result.set(7)); // nobody left parked; nothing completes twice
    EXPECT_EQ(spawn(when_set(result)).get(), 7);
}
