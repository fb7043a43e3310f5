#pragma once
// What the tests of the local agents share: the fake programs' setting, hooks that record, and an event loop
// that runs a turn to its end while the test's own coroutines run beside it.

#include "common/process.hpp"
#include "tests/support/fake_agents.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>

namespace varnel_test {

class LocalAgentTest : public ::testing::Test {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); } // as the server does

    // Runs the event loop until the work is done; what runs beside it is left waiting where it is.
    template <typename T> T run(boost::asio::awaitable<T> work) {
        auto result = boost::asio::co_spawn(io_, std::move(work), boost::asio::use_future);
        while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (io_.run_one() == 0) {
                io_.restart(); // it ran out of work once before
            }
        }
        return result.get();
    }

    // Runs `then` beside the work once `ready` holds (checked every 20 ms).
    void when(std::function<bool()> ready, std::function<void()> then) {
        boost::asio::co_spawn(
            io_,
            [ready = std::move(ready), then = std::move(then)]() -> boost::asio::awaitable<void> {
                boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
                while (!ready()) {
                    tick.expires_after(std::chrono::milliseconds(20));
                    co_await tick.async_wait(boost::asio::use_awaitable);
                }
                then();
            },
            boost::asio::detached);
    }

    // The pid of the n-th program started.
    pid_t started_pid(std::size_t n = 0) const { return fakes_.starts().at(n)["pid"].get<pid_t>(); }

    FakeAgents fakes_;
    HookRecorder hooks_;
    boost::asio::io_context io_;
};

} // namespace varnel_test
