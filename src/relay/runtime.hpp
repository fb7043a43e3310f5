#pragma once
// The relay link's one async runtime: an io_context run by two threads named "relay-rt", and a pool for the
// blocking calls of device work (forwards to the local server, event streams), which hold a thread for as
// long as they last. The tunnel and the home-network listener both run on it; the agent owns it.
//
//     relay::Runtime runtime;
//     auto listener = lan::Listener::start(runtime, shared, config, {});
//     …
//     listener->stop();
//     runtime.stop();   // waits for the blocking work, then for the two threads

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace varnel_desktop::relay {

class Runtime {
public:
    static constexpr std::size_t io_threads = 2;
    // 8 relay forwards, 8 home-network forwards and 8 event streams at once, with room to spare.
    static constexpr std::size_t blocking_threads = 32;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Waits for the blocking work still running (it must be told to end first), then stops the io threads;
    // what is still pending there stays, unrun, until the runtime goes. Safe to call twice.
    void stop();

    boost::asio::io_context& io() { return io_; }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::any_io_executor blocking() { return blocking_.get_executor(); }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_{blocking_threads};
    std::vector<std::jthread> threads_;
};

} // namespace varnel_desktop::relay
