#pragma once
// A reader-writer lock for coroutines that grants in arrival order: readers share it, a writer has it alone,
// and a writer that waits holds back every reader and writer that asks after it, so a steady stream of
// readers cannot starve it. Waiting suspends the coroutine, never its thread; a cancelled wait leaves the
// queue. It guards no data of its own: it orders whole operations.
//
//     auto reading = co_await lock.lock_shared();   // alongside other readers
//     auto writing = co_await lock.lock();          // alone, once the readers before it are done

#include "common/async/async_mutex.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

namespace varnel::async {

class RwLock {
    struct State;

public:
    // A share of the lock; releasing it (or destroying the guard) lets a waiting writer in once it is the
    // last.
    class SharedGuard {
    public:
        SharedGuard() = default;
        SharedGuard(SharedGuard&& other) noexcept = default;
        SharedGuard& operator=(SharedGuard&& other) noexcept;
        ~SharedGuard();
        void release();
        bool owns() const { return state_ != nullptr; }

    private:
        friend class RwLock;
        explicit SharedGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // The lock alone; releasing it hands it to whoever asked next.
    class Guard {
    public:
        Guard() = default;
        bool owns() const { return entry_.owns(); }
        void release() { entry_.release(); }

    private:
        friend class RwLock;
        explicit Guard(AsyncMutex::Guard entry) : entry_(std::move(entry)) {}
        AsyncMutex::Guard entry_;
    };

    RwLock();

    // A cancelled wait ends the coroutine with operation_aborted.
    boost::asio::awaitable<SharedGuard> lock_shared();
    boost::asio::awaitable<Guard> lock();

    std::optional<SharedGuard> try_lock_shared();
    std::optional<Guard> try_lock();

private:
    static SharedGuard enter_shared(const std::shared_ptr<State>& state);
    static bool no_readers(State& state);
    static void leave_shared(State& state);

    std::shared_ptr<State> state_;
};

} // namespace varnel::async
