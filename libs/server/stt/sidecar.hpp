#pragma once
// One running speech helper: its process, the reader of its standard output, and the queue of request lines
// its input writer drains. Its standard error is copied to ours by a thread of its own.

#include "common/boost_process.hpp"
#include "server/stt/stt_error.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace varnel_server::stt {

// The request lines waiting for one helper's standard input, bounded in bytes: a helper that stops reading
// must not make the server hold ever more of them.
class InputQueue {
public:
    enum class Queued { yes, no_writer, full };

    InputQueue(const boost::asio::any_io_executor& executor, std::size_t limit_bytes);

    Queued push(std::string line);
    // Bytes queued or being written.
    std::size_t waiting_bytes() const { return waiting_.load(); }
    // Lines pushed from now on are dropped; lines still queued are discarded.
    void close();

    // The writer's side: the next line, or nothing once the queue is closed.
    boost::asio::awaitable<std::optional<std::string>> next();
    void written(std::size_t bytes) { waiting_ -= bytes; }

private:
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)> channel_;
    std::atomic<std::size_t> waiting_{0};
    const std::size_t limit_;
};

// The sending side of a helper's input queue; dropping it closes the queue, which ends the input writer.
class LineSender {
public:
    explicit LineSender(std::shared_ptr<InputQueue> queue) : queue_(std::move(queue)) {}
    LineSender(LineSender&& other) noexcept : queue_(std::move(other.queue_)) {}
    LineSender& operator=(LineSender&& other) noexcept;
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;
    ~LineSender();

    InputQueue::Queued send(std::string line) { return queue_->push(std::move(line)); }
    std::size_t waiting_bytes() const { return queue_->waiting_bytes(); }

private:
    std::shared_ptr<InputQueue> queue_;
};

struct Sidecar {
    boost::process::v2::process child; // kills the helper when dropped while it runs
    boost::asio::readable_pipe out;
    std::string unread; // bytes of standard output read but not yet handed out as a line

    // Starts the helper at `path` with no arguments and the server's environment, all three standard streams
    // piped, its input writer running on `executor`. Fails with the start error.
    [[nodiscard]] static std::expected<std::pair<Sidecar, LineSender>, SttError>
    spawn(const boost::asio::any_io_executor& executor, const std::filesystem::path& path,
          std::size_t input_limit_bytes);

    // The next line of standard output without its line feed (a last line may end without one), or nothing
    // at the end of the stream or on a read error; `long_line` once `max_bytes` arrived without a line feed.
    [[nodiscard]] boost::asio::awaitable<std::expected<std::optional<std::string>, SttError>>
    read_line(std::size_t max_bytes);

    // Kills the helper at once; its exit is still to be awaited.
    void kill();
    // Waits for the exit: the exit code, or nothing when a signal ended the helper or the status is unknown.
    boost::asio::awaitable<std::optional<int>> wait_exit();
};

} // namespace varnel_server::stt
