// The async mutex and the notify-all signal, on a multi-threaded io_context as the server runs them.
#include "common/async/async_mutex.hpp"
#include "common/async/notify.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using varnel::async::AsyncMutex;
using varnel::async::Notify;

namespace {

// Runs the io_context on four threads until it runs out of work.
void run_threads(asio::io_context& io) {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&io] { io.run(); });
    }
}

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

TEST(AsyncMutex, HoldersNeverOverlapAcrossThreadsAndSuspensions) {
    asio::io_context io;
    AsyncMutex mutex;
    int inside = 0;
    int overlaps = 0;
    long total = 0;
    for (int i = 0; i < 40; ++i) {
        asio::co_spawn(
            asio::make_strand(io),
            [&]() -> asio::awaitable<void> {
                for (int round = 0; round < 5; ++round) {
                    auto guard = co_await mutex.lock();
                    overlaps += inside++ != 0;
                    co_await sleep(0ms); // suspended while holding it, possibly resumed on another thread
                    ++total;
                    --inside;
                }
            },
            asio::detached);
    }
    run_threads(io);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(total, 200);
}

TEST(AsyncMutex, WaitersGetItInOrderAndACancelledWaiterLeavesTheQueue) {
    asio::io_context io;
    AsyncMutex mutex;
    std::vector<std::string> order;
    auto holder = mutex.try_lock();
    ASSERT_TRUE(holder);
    EXPECT_FALSE(mutex.try_lock());

    auto waiter = [&](std::string name) -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        order.push_back(name);
    };
    auto impatient = [&]() -> asio::awaitable<void> {
        auto won = co_await (mutex.lock() || sleep(20ms));
        order.push_back(won.index() == 0 ? "impatient got it" : "impatient gave up");
    };
    asio::co_spawn(io, waiter("first"), asio::detached);
    asio::co_spawn(io, impatient(), asio::detached);
    asio::co_spawn(io, waiter("second"), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await sleep(60ms);
            holder->release();
        },
        asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"impatient gave up", "first", "second"}));
    EXPECT_TRUE(mutex.try_lock());
}

TEST(Notify, WakesEveryWaiterAndKeepsANotificationThatCameBeforeTheWait) {
    asio::io_context io;
    Notify changed;
    std::atomic<int> woken = 0;
    for (int i = 0; i < 3; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await changed.wait();
                ++woken;
            },
            asio::detached);
    }
    const auto seen = changed.epoch();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await sleep(10ms);
            changed.notify_all();
            // This waiter took its epoch before the notification, so its wait ends at once.
            co_await changed.wait(seen);
            ++woken;
        },
        asio::detached);
    io.run();
    EXPECT_EQ(woken, 4);
}

TEST(Notify, AWaitWithoutANotificationDoesNotEndAndCanBeCancelled) {
    asio::io_context io;
    Notify changed;
    std::optional<std::size_t> winner;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto result = co_await (changed.wait() || sleep(20ms));
            winner = result.index();
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(winner);
    EXPECT_EQ(*winner, 1u);
    // The cancelled waiter is gone: a later notification has nobody to wake and nothing breaks.
    changed.notify_all();
    EXPECT_EQ(changed.epoch(), 1u);
}

// A coroutine that owns, through its frame, the object it waits on is never woken once its context ends; the
// context's end must drop the wait, or the coroutine and the object are never freed.
TEST(ParkedWaits, AContextThatEndsDropsTheWaitsParkedOnIt) {
    struct Owner {
        Notify changed;
        AsyncMutex gate;
    };
    const auto waits_for_a_change = [](std::shared_ptr<Owner> self, int& parked) -> asio::awaitable<void> {
        const auto seen = self->changed.epoch();
        ++parked;
        co_await self->changed.wait(seen);
    };
    const auto waits_for_the_gate = [](std::shared_ptr<Owner> self, int& parked) -> asio::awaitable<void> {
        ++parked;
        const auto guard = co_await self->gate.lock();
    };
    std::weak_ptr<Owner> left;
    std::optional<AsyncMutex::Guard> held; // let go only after the context, with nobody left to wake
    {
        asio::io_context io;
        auto owner = std::make_shared<Owner>();
        left = owner;
        held = owner->gate.try_lock();
        ASSERT_TRUE(held);
        int parked = 0;
        asio::co_spawn(io, waits_for_a_change(owner, parked), asio::detached);
        asio::co_spawn(io, waits_for_the_gate(owner, parked), asio::detached);
        owner.reset();
        while (parked < 2) {
            io.run_one();
        }
        io.poll();
        ASSERT_FALSE(left.expired()); // both wait, each owning the owner
    }
    EXPECT_TRUE(left.expired());
}
