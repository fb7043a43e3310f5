// The FIFO reader-writer lock: sharing, exclusion, arrival order and cancelled waits, stepped one handler at
// a time on one thread so that each test sees exactly who holds the lock at each point; and the exclusion
// once more on four threads, with holders suspended while they hold it.
#include "common/async/rw_lock.hpp"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using varnel::async::RwLock;

namespace {

// Who got the lock, in order.
struct Holders {
    std::vector<std::string> order;
};

// Each waiter hands its guard to the test, which releases it when it says.
asio::awaitable<void> read(RwLock& lock, Holders& holders, std::string name,
                           std::vector<RwLock::SharedGuard>& kept) {
    // The name is taken by value because the body runs after the caller has returned; the lock and
    // both collections are references and must outlive the coroutine.
    auto guard = co_await lock.lock_shared();
    // Recorded only once the wait is over, so the order is that of getting the lock, not of asking
    // for it.
    holders.order.push_back(name);
    // Moving the guard out keeps the lock held after this coroutine ends; left here, it would
    // release at the closing brace.
    kept.push_back(std::move(guard));
}

asio::awaitable<void> write(RwLock& lock, Holders& holders, std::string name,
                            std::vector<RwLock::Guard>& kept) {
    auto guard = co_await lock.lock();
    holders.order.push_back(name);
    kept.push_back(std::move(guard));
}

// The guards are declared after the lock, so they are destroyed, and let go of it, while it still
// exists.
class RwLockOrder : public ::testing::Test {
protected:
    asio::io_context io;
    RwLock lock;
    Holders holders;
    std::vector<RwLock::SharedGuard> readers;
    std::vector<RwLock::Guard> writers;

    // Only queues the coroutine: it asks for the lock when settle() runs it, so the order of these
    // calls is the order of arrival.
    void reader(const std::string& name) {
        asio::co_spawn(io, read(lock, holders, name, readers), asio::detached);
    }
    void writer(const std::string& name) {
        asio::co_spawn(io, write(lock, holders, name, writers), asio::detached);
    }
    // poll() runs what is ready and returns, where run() could block on a coroutine still waiting
    // for the lock. An io_context that ran out of work counts as stopped and would run nothing
    // more without restart().
    void settle() {
        io.restart();
        io.poll();
    }
};

} // namespace

TEST_F(RwLockOrder, ReadersShareItAndAWriterWaitsForEveryOneOfThem) {
    reader("r1");
    reader("r2");
    settle();
    EXPECT_EQ(holders.order, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_FALSE(lock.try_lock());

    writer("w");
    settle();
    EXPECT_EQ(holders.order.size(), 2u);
    readers.front().release();
    settle();
    EXPECT_EQ(holders.order.size(), 2u) << "one reader still holds it";
    readers.back().release();
    settle();
    EXPECT_EQ(holders.order.back(), "w");
    EXPECT_FALSE(lock.try_lock_shared());
    writers.clear();
    EXPECT_TRUE(lock.try_lock_shared());
}

// The arrival order r1, w, r2, w2 is also the order of entry. If r2 could join r1, a steady flow
// of readers could keep a writer out for good.
TEST_F(RwLockOrder, AWaitingWriterHoldsBackTheReadersThatAskAfterIt) {
    reader("r1");
    settle();
    writer("w");
    reader("r2"); // would share with r1, but the writer asked first
    writer("w2");
    settle();
    EXPECT_EQ(holders.order, (std::vector<std::string>{"r1"}));
    // Only a reader holds the lock, yet trying does not get past the waiting writer either.
    EXPECT_FALSE(lock.try_lock_shared());

    readers.clear();
    settle();
    EXPECT_EQ(holders.order, (std::vector<std::string>{"r1", "w"}));
    writers.clear();
    settle();
    EXPECT_EQ(holders.order, (std::vector<std::string>{"r1", "w", "r2"}));
    readers.clear();
    settle();
    EXPECT_EQ(holders.order, (std::vector<std::string>{"r1", "w", "r2", "w2"}));
}

TEST_F(RwLockOrder, ACancelledWaitLeavesTheQueueAndLetsTheNextOneIn) {
    reader("r1");
    settle();
    asio::cancellation_signal cancel;
    bool cancelled = false;
    // The cancelled wait leaves write() as an exception, which arrives here as a non-null pointer;
    // neither a name nor a guard is stored.
    asio::co_spawn(
        io, write(lock, holders, "impatient", writers),
        asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { cancelled = e != nullptr; }));
    reader("r2");
    settle();
    EXPECT_EQ(holders.order, (std::vector<std::string>{"r1"}));

    // Emitted between two settle() calls, when no handler is running; the next settle() delivers
    // the outcome.
    cancel.emit(asio::cancellation_type::terminal);
    settle();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(holders.order, (std::vector<std::string>{"r1", "r2"})) << "r2 shares with r1 once nobody waits";
    // With both readers gone an exclusive try succeeds, so the cancelled writer left nothing
    // behind in the lock.
    readers.clear();
    EXPECT_TRUE(lock.try_lock());
}

TEST_F(RwLockOrder, AWriterCancelledWhileReadersDrainGivesTheEntryBack) {
    reader("r1");
    settle();
    asio::cancellation_signal cancel;
    asio::co_spawn(io, write(lock, holders, "impatient", writers),
                   asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    settle(); // past the entry: now waiting for r1 to leave
    EXPECT_FALSE(lock.try_lock_shared());
    cancel.emit(asio::cancellation_type::terminal);
    settle();
    EXPECT_TRUE(writers.empty());
    // r1 still holds its share, so this succeeds only if the entry is open again; had the
    // cancelled writer kept it, later readers would be shut out.
    EXPECT_TRUE(lock.try_lock_shared());
}

TEST(RwLock, WritersNeverOverlapAnyoneAcrossThreadsAndSuspensions) {
    asio::io_context io;
    RwLock lock;
    std::atomic<int> readers_in = 0;
    std::atomic<int> writers_in = 0;
    std::atomic<int> faults = 0;
    std::atomic<int> rounds = 0;
    // Every third coroutine writes: 8 writers and 16 readers with 10 rounds each, which makes the
    // 240 expected at the end.
    for (int i = 0; i < 24; ++i) {
        const bool writes = i % 3 == 0;
        // A strand for each coroutine keeps its own steps in sequence, while different coroutines
        // can run at once on the four threads.
        asio::co_spawn(
            asio::make_strand(io),
            [&, writes]() -> asio::awaitable<void> {
                for (int round = 0; round < 10; ++round) {
                    if (writes) {
                        auto guard = co_await lock.lock();
                        // The old writer count must be 0 and no reader may be inside; each broken
                        // condition adds one fault.
                        faults += (writers_in++ != 0) + (readers_in.load() != 0);
                        // Suspends with the guard held, so the coroutine may resume on another
                        // thread and others get a chance to run meanwhile.
                        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                        // Counted down before the guard goes out of scope; the other way round,
                        // the next holder could see a stale count and report a false fault.
                        --writers_in;
                    } else {
                        auto guard = co_await lock.lock_shared();
                        ++readers_in;
                        // Both sides count themselves in before they look at the other, so when a
                        // reader and a writer overlap at least one of them notices.
                        faults += writers_in.load() != 0;
                        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                        --readers_in;
                    }
                    ++rounds;
                }
            },
            asio::detached);
    }
    {
        // A jthread joins when destroyed, so the end of this block waits until each run() has
        // returned and the counters are final.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&io] { io.run(); });
        }
    }
    EXPECT_EQ(faults, 0);
    // A coroutine that ended early by an exception would go unnoticed through detached; the
    // missing rounds show it.
    EXPECT_EQ(rounds, 240);
}
