#pragma once
// Starting a pipeline task. The task never begins inside the call: the caller may hold the state lock, which
// the task will want, and a task started on the caller's own thread would run into it at once. Each task runs
// on a strand of its own: a task that waits for several operations side by side (`||`, `&&`) starts them on
// its executor, and on the runtime's many threads they would otherwise end on two threads at once, racing
// over the wait's shared cancellation state.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <utility>

namespace varnel_server::captures {

template <typename Task, typename Completion>
void spawn(const boost::asio::any_io_executor& executor, Task task, Completion completion) {
    boost::asio::post(
        executor, [executor, task = std::move(task), completion = std::move(completion)]() mutable {
            boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task), std::move(completion));
        });
}

template <typename Task> void spawn(const boost::asio::any_io_executor& executor, Task task) {
    spawn(executor, std::move(task), boost::asio::detached);
}

} // namespace varnel_server::captures
