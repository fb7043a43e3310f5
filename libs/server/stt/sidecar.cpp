/*
 * Starts the helper on three pipes and gives each its own worker: a detached thread copies
 * standard error, a coroutine drains the queue into standard input, and the owner of the Sidecar
 * reads standard output line by line. Requests enter through LineSender, which pushes onto an
 * InputQueue it shares with the writing coroutine. Dropping the sender closes the queue, and that
 * in turn ends the writer and closes the helper's input. After a kill the exit must still be
 * awaited to learn how the helper ended.
 */
#include "server/stt/sidecar.hpp"

#include "common/launcher.hpp"
#include "common/process.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace varnel_server::stt {
namespace asio = boost::asio;
namespace bp = boost::process::v2;

namespace {

// Reserved in `unread` up front, because async_read_until sizes its reads by the string's spare
// capacity.
constexpr std::size_t read_buffer_bytes = 8192;

// Copies the helper's diagnostics to our standard error byte for byte until the helper closes its end.
void forward(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the write end is closed; a negative count here is an error other than an
        // interrupted call. Both end the copy.
        if (n <= 0) {
            break;
        }
        // A write may take only part of the data: of 4096 bytes read, a write of 1000 leaves 3096
        // to offer from offset 1000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(STDERR_FILENO, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                break; // our own standard error is gone: keep draining so the helper never blocks on it
            }
            done += w;
        }
    }
    ::close(fd);
}

// Writes each queued line whole, in order, until the queue closes or a write fails; then closes the helper's
// input. A write error is nobody's business but the supervisor's, who sees the helper exit.
asio::awaitable<void> write_lines(std::shared_ptr<InputQueue> queue, asio::writable_pipe in) {
    while (auto line = co_await queue->next()) {
        auto [ec, n] =
            co_await asio::async_write(in, asio::buffer(*line), asio::as_tuple(asio::use_awaitable));
        // Lowered even when the write failed, since the line has left the queue either way. Until
        // here the line in flight counts against the limit.
        queue->written(line->size());
        if (ec) {
            break;
        }
    }
    // After a failed write nobody drains the queue any more, so closing it makes later pushes
    // answer `no_writer`.
    queue->close();
    boost::system::error_code ignored;
    in.close(ignored);
}

} // namespace

// The channel itself has no practical limit on the number of lines; the bound is in bytes and push
// enforces it.
InputQueue::InputQueue(const asio::any_io_executor& executor, std::size_t limit_bytes)
    : channel_(executor, std::numeric_limits<std::size_t>::max()), limit_(limit_bytes) {}

InputQueue::Queued InputQueue::push(std::string line) {
    const std::size_t size = line.size();
    // With a limit of 1000 and 900 bytes waiting, a line of 100 is queued and one of 101 is
    // refused. A closed queue may still count bytes, so the refusal looks at the channel to tell a
    // helper that stopped reading from one that is gone.
    if (waiting_.load() + size > limit_) {
        return channel_.is_open() ? Queued::full : Queued::no_writer;
    }
    // Counted before the send, because the writer may take the line and call written before
    // try_send returns; the unsigned count would then wrap below zero.
    waiting_ += size;
    if (!channel_.try_send(boost::system::error_code{}, std::move(line))) {
        waiting_ -= size;
        return Queued::no_writer;
    }
    return Queued::yes;
}

void InputQueue::close() {
    channel_.close();
}

asio::awaitable<std::optional<std::string>> InputQueue::next() {
    auto [ec, line] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return std::nullopt;
    }
    co_return std::move(line);
}

LineSender& LineSender::operator=(LineSender&& other) noexcept {
    if (this != &other) {
        // Closing the old queue ends the previous helper's writer. Without the self-check above,
        // assigning a sender to itself would close its own queue.
        if (queue_) {
            queue_->close();
        }
        queue_ = std::move(other.queue_);
    }
    return *this;
}

LineSender::~LineSender() {
    // A sender that was moved from holds no queue and must not close the one it handed on.
    if (queue_) {
        queue_->close();
    }
}

std::expected<std::pair<Sidecar, LineSender>, SttError> Sidecar::spawn(const asio::any_io_executor& executor,
                                                                       const std::filesystem::path& path,
                                                                       std::size_t input_limit_bytes) {
    asio::writable_pipe in(executor);
    asio::readable_pipe out(executor);
    asio::readable_pipe err(executor);
    boost::system::error_code ec;
    bp::process child =
        varnel::process::Launcher()(executor, ec, path, std::vector<std::string>{},
                                    bp::process_stdio{in, out, err}, varnel::process::ChildSetup{});
    if (ec) {
        return std::unexpected(SttError::start(path, ec.message()));
    }
    if (!in.is_open() || !out.is_open() || !err.is_open()) {
        return std::unexpected(SttError::start(path, "stdio not piped"));
    }

    // The copier blocks on its reads, so the descriptor leaves the async machinery and blocks again.
    const int err_fd = err.release();
    ::fcntl(err_fd, F_SETFL, ::fcntl(err_fd, F_GETFL) & ~O_NONBLOCK);
    try {
        // Once started, the thread owns the descriptor and closes it; if the thread cannot be
        // created, the handler below must do so.
        std::thread(forward, err_fd).detach();
    } catch (const std::system_error& e) {
        ::close(err_fd);
        return std::unexpected(SttError::start(path, std::string("copying its standard error: ") + e.what()));
    }

    auto queue = std::make_shared<InputQueue>(executor, input_limit_bytes);
    // The writer owns the pipe and a share of the queue, so it does not depend on the Sidecar's
    // lifetime.
    asio::co_spawn(asio::make_strand(executor), write_lines(queue, std::move(in)), asio::detached);

    Sidecar sidecar{std::move(child), std::move(out), {}};
    sidecar.unread.reserve(read_buffer_bytes);
    return std::pair<Sidecar, LineSender>(std::move(sidecar), LineSender(std::move(queue)));
}

asio::awaitable<std::expected<std::optional<std::string>, SttError>>
Sidecar::read_line(std::size_t max_bytes) {
    // The line feed counts: a line of `max_bytes` fits.
    auto [ec, n] = co_await asio::async_read_until(out, asio::dynamic_buffer(unread, max_bytes + 1), '\n',
                                                   asio::as_tuple(asio::use_awaitable));
    // The buffer filled up without a line feed. With `max_bytes` 4 it holds 5 bytes: "abcd" and
    // its line feed pass, "abcde" fails.
    if (ec == asio::error::not_found) {
        co_return std::unexpected(SttError::long_line(max_bytes));
    }
    if (!ec) {
        // `n` counts through the line feed, and the read may have brought more. From "a\nbc", `n`
        // is 2, the line is "a" and "bc" stays for the next call.
        std::string line = unread.substr(0, n - 1);
        unread.erase(0, n);
        co_return line;
    }
    // Emptying `unread` makes the next call report the end. A cancelled read skips this branch and
    // leaves the bytes in place, so a later call can go on from them.
    if (ec == asio::error::eof && !unread.empty()) {
        co_return std::exchange(unread, {});
    }
    co_return std::nullopt;
}

void Sidecar::kill() {
    // kill with 0 would signal the server's own process group, and with -1 every process it may
    // signal.
    if (child.id() > 0) {
        ::kill(child.id(), SIGKILL);
    }
}

asio::awaitable<std::optional<int>> Sidecar::wait_exit() {
    auto [ec, code] = co_await child.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return std::nullopt;
    }
    // The raw wait status tells an exit from a signal: a helper that exits with 3 answers 3, one
    // ended by SIGKILL answers nothing.
    const int native = child.native_exit_code();
    if (WIFEXITED(native)) {
        co_return WEXITSTATUS(native);
    }
    co_return std::nullopt;
}

} // namespace varnel_server::stt
