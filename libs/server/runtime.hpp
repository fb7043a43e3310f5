#pragma once
// The server's one multi-threaded async runtime and its pool for long blocking calls.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <thread>
#include <vector>

namespace varnel_server {

class Runtime {
public:
    // Event streams and launches hold a blocking thread for minutes, and every T3 connection's project
    // discovery holds one for seconds: the pool is sized so that they run side by side, never one queued
    // behind another.
    static constexpr std::size_t blocking_threads = 64;
    // Syncs waiting at once share the file system's journal commits, so while a shared disk stalls every
    // recording's sync waits for the same commit: the pool is sized so that they wait side by side rather
    // than queue behind a few threads (with 8, a stall of 200 ms held the next chunks back for a second).
    static constexpr std::size_t sync_threads = 64;

    explicit Runtime(std::size_t workers = std::max(2u, std::thread::hardware_concurrency()));
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Stops running tasks and waits for the workers to return; what is still pending stays, unrun, until the
    // runtime goes. Safe to call twice.
    void stop();

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& blocking() { return blocking_; }
    // One thread for the store and the audio files, so their calls run one at a time, in the order they came.
    boost::asio::thread_pool& store() { return store_; }
    // Waits for audio to reach the disk, several recordings' files at once.
    boost::asio::thread_pool& syncs() { return syncs_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_{blocking_threads};
    boost::asio::thread_pool syncs_{sync_threads};
    boost::asio::thread_pool store_{1};
    std::vector<std::jthread> workers_;
};

} // namespace varnel_server
