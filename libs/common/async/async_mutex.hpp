#pragma once
// A mutex for coroutines: waiting for it suspends the coroutine instead of blocking its thread, so it may be
// held across a co_await. Waiters get it in the order they asked; a cancelled wait leaves the queue.

#include "common/async/wait_list.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>

namespace varnel::async {

class AsyncMutex {
    struct State;

public:
    // Ownership of the mutex; releasing it (or destroying the guard) hands it to the next waiter.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard();
        void release();
        bool owns() const { return state_ != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    AsyncMutex();

    std::optional<Guard> try_lock();
    // Suspends until the mutex is this caller's. A cancelled wait ends the coroutine with operation_aborted.
    boost::asio::awaitable<Guard> lock();

    // The completion-token form behind `lock`: completes with no error once the caller owns the mutex, and
    // must then be given back with `adopt`.
    template <typename Token> auto async_acquire(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [state = state_](auto handler) { acquire(state, std::move(handler)); }, token);
    }
    Guard adopt() { return Guard(state_); }

private:
    using Waiters = detail::WaitList<>;

    template <typename CompletionHandler>
    static void acquire(const std::shared_ptr<State>& state, CompletionHandler&& handler) {
        std::unique_lock lock(waiters(*state).mutex);
        if (take_if_free(*state)) {
            lock.unlock();
            Waiters::waiter(std::forward<CompletionHandler>(handler)).complete({});
            return;
        }
        waiters(*state).park(std::forward<CompletionHandler>(handler));
    }
    static Waiters& waiters(State& state);
    static bool take_if_free(State& state); // under the waiters' mutex
    static void unlock(State& state);

    std::shared_ptr<State> state_;
};

} // namespace varnel::async
