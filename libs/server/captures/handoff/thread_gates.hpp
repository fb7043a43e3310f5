#pragma once
// One asynchronous gate per thread for its handoff launches: two launches of one thread never overlap, while
// launches of other threads, and the pipeline's own hand-offs to agents, go on beside it. A gate lives only
// while someone holds it or waits for it.

#include "common/async/async_mutex.hpp"

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace varnel_server::captures::handoff {

class ThreadGates {
public:
    // The thread's gate, owned until this is destroyed.
    class Held {
    public:
        Held(std::shared_ptr<varnel::async::AsyncMutex> gate, varnel::async::AsyncMutex::Guard guard)
            : gate_(std::move(gate)), guard_(std::move(guard)) {}

    private:
        std::shared_ptr<varnel::async::AsyncMutex> gate_; // outlives the guard: declared first
        varnel::async::AsyncMutex::Guard guard_;
    };

    // Suspends until the thread's gate is this caller's; waiters get it in the order they came.
    boost::asio::awaitable<Held> lock(const std::string& thread_id);

private:
    std::shared_ptr<varnel::async::AsyncMutex> gate_of(const std::string& thread_id);

    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<varnel::async::AsyncMutex>> gates_;
};

} // namespace varnel_server::captures::handoff
