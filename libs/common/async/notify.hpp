#pragma once
// A notify-all signal for coroutines. A waiter takes the signal's epoch before it checks its condition and
// waits with it: a notification that comes between the check and the wait is not lost, it completes the wait
// at once.
//
//     for (;;) {
//         const auto seen = changed.epoch();
//         if (condition()) break;
//         co_await changed.wait(seen);
//     }

#include "common/async/wait_list.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

namespace varnel::async {

class Notify {
    struct State;

public:
    Notify();

    std::uint64_t epoch() const;
    // Wakes every waiter: those waiting now and those that will wait with an older epoch.
    void notify_all();

    // Completes once a notification came after `seen` was taken (at once when one did already).
    template <typename Token> auto async_wait(std::uint64_t seen, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [state = state_, seen](auto handler) { start_wait(state, seen, std::move(handler)); }, token);
    }
    // A cancelled wait ends the coroutine with operation_aborted.
    boost::asio::awaitable<void> wait(std::uint64_t seen);
    boost::asio::awaitable<void> wait() { return wait(epoch()); }

private:
    using Waiters = detail::WaitList<>;

    template <typename CompletionHandler>
    static void start_wait(const std::shared_ptr<State>& state, std::uint64_t seen,
                           CompletionHandler&& handler) {
        Waiters& list = waiters(*state);
        std::unique_lock lock(list.mutex);
        if (epoch_of(*state) != seen) {
            lock.unlock();
            Waiters::waiter(std::forward<CompletionHandler>(handler)).complete({});
            return;
        }
        list.park(std::forward<CompletionHandler>(handler));
    }
    static Waiters& waiters(State& state);
    static std::uint64_t epoch_of(const State& state); // under the waiters' mutex

    std::shared_ptr<State> state_;
};

} // namespace varnel::async
