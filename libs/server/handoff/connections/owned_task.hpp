#pragma once
// A task that outlives whoever waits for it: started on its own, so that a caller who stops waiting (an HTTP
// request dropped with its client) stops only the waiting, never the task midway.

#include "common/async/shared_result.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace varnel_server::handoff::connections {

// The task's result; none when it ended without one (it threw, or its context went away).
template <typename T>
[[nodiscard]] boost::asio::awaitable<std::optional<T>> run_owned(const boost::asio::any_io_executor& executor,
                                                                 boost::asio::awaitable<T> task) {
    varnel::async::SharedResult<std::optional<T>> result;
    boost::asio::co_spawn(executor, std::move(task), [result](std::exception_ptr error, T value) mutable {
        result.set(error ? std::nullopt : std::optional<T>(std::move(value)));
    });
    co_await result.async_wait(boost::asio::use_awaitable);
    co_return result.peek().value_or(std::nullopt);
}

} // namespace varnel_server::handoff::connections
