/*
 * Tests that blocking::run moves a call onto a thread pool and brings its result, or the text of
 * its exception, back to the awaiting coroutine. The coroutines live on an io_context that the
 * test's own thread runs, so thread ids show where each part ran.
 */
#include "server/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace asio = boost::asio;
namespace blocking = varnel_server::blocking;

namespace {

// Gives three ids in order: before the call, inside it, and after the coroutine resumes.
asio::awaitable<std::vector<std::thread::id>> threads_seen(asio::thread_pool& pool) {
    std::vector<std::thread::id> seen{std::this_thread::get_id()};
    auto work = [] { return std::this_thread::get_id(); };
    const auto on_pool = co_await blocking::run(pool, std::move(work));
    seen.push_back(on_pool.value());
    seen.push_back(std::this_thread::get_id());
    co_return seen;
}

} // namespace

TEST(BlockingPool, TheCallRunsOnThePoolAndTheCallerResumesAtHome) {
    asio::thread_pool pool(2);
    asio::io_context io;
    // Spawning only queues the coroutine; it starts in io.run(), on the test's thread, which is
    // why the first and last ids must equal this one.
    auto seen = asio::co_spawn(io, threads_seen(pool), asio::use_future);
    io.run();
    const auto ids = seen.get();
    EXPECT_EQ(ids[0], std::this_thread::get_id());
    EXPECT_NE(ids[1], std::this_thread::get_id());
    EXPECT_EQ(ids[2], std::this_thread::get_id());
}

TEST(BlockingPool, AnEscapingExceptionComesBackAsItsText) {
    asio::thread_pool pool(1);
    asio::io_context io;
    auto outcome = asio::co_spawn(
        io,
        [&pool]() -> asio::awaitable<std::string> {
            // The declared int return type gives run a value type, though the lambda only throws.
            auto work = []() -> int { throw std::runtime_error("the call broke"); };
            const auto result = co_await blocking::run(pool, std::move(work));
            co_return result ? std::string("no error") : result.error();
        },
        asio::use_future);
    io.run();
    EXPECT_EQ(outcome.get(), "the call broke");
}
