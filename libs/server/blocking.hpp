#pragma once
// Running a blocking call on the server's blocking pool from a coroutine. The coroutine waits without holding
// a runtime thread and resumes on its own executor; an exception escaping the call comes back as its text.
//
// Pass the call as a named value (`auto work = [...] {...}; co_await blocking::run(pool, std::move(work));`):
// g++ 12 mishandles temporaries with captures inside a co_await expression.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace varnel_server::blocking {

template <typename Work> using Result = std::expected<std::invoke_result_t<Work&>, std::string>;

namespace detail {

// A coroutine keeps its parameters in its own frame, so the call lives as long as it runs.
template <typename Work> boost::asio::awaitable<std::invoke_result_t<Work&>> call(Work work) {
    co_return work();
}

} // namespace detail

// Runs the call on `executor` and resumes the coroutine on its own executor; an exception escaping the call
// is thrown here.
template <typename Executor, typename Work>
[[nodiscard]] boost::asio::awaitable<std::invoke_result_t<Work&>> run_on(const Executor& executor,
                                                                         Work work) {
    auto on_executor = detail::call(std::move(work));
    co_return co_await boost::asio::co_spawn(executor, std::move(on_executor), boost::asio::use_awaitable);
}

template <typename Work>
[[nodiscard]] boost::asio::awaitable<Result<Work>> run(boost::asio::thread_pool& pool, Work work) {
    using Value = std::invoke_result_t<Work&>;
    try {
        if constexpr (std::is_void_v<Value>) {
            co_await run_on(pool.get_executor(), std::move(work));
            co_return Result<Work>{};
        } else {
            co_return co_await run_on(pool.get_executor(), std::move(work));
        }
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    } catch (...) {
        co_return std::unexpected(std::string("the blocking task failed"));
    }
}

} // namespace varnel_server::blocking
