/*
 * Runs one socket's reads and writes against a deadline that a single timer coroutine enforces. A
 * read or write arms the shared deadline, awaits the socket, then disarms and learns whether the
 * watch cancelled it, so only one such operation may run at a time: a second would replace the
 * first one's deadline. A blocking thread can hand a coroutine to the executor and wait for its
 * future, or send on the descriptor directly. The direct way shares the descriptor with close(),
 * and a mutex with two flags settles which of them closes it.
 */
#include "relay/lan/wire.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <exception>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <utility>

namespace varnel_desktop::relay::lan {
namespace {

namespace asio = boost::asio;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Writes without ever blocking in the call, waiting for room in the socket's buffer until the deadline.
bool send_all(int fd, std::string_view bytes, Wire::Clock::time_point deadline) {
    // A send may take only part of the bytes: of 10000 with 4096 taken, the view shrinks to the
    // other 5904 and the loop tries again.
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        // Rounded up, so that 0.4 ms left still polls for 1 ms; rounding down would give 0 and
        // report a timeout early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Wire::Clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return false;
        }
        pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
        // Room, a hang-up and a poll timeout all lead back to send(), whose result decides what
        // happens next.
        if (::poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

} // namespace

Wire::Wire(asio::ip::tcp::socket socket) : socket_(std::move(socket)), timer_(socket_.get_executor()) {}

void Wire::start() {
    asio::co_spawn(socket_.get_executor(), watch(), asio::detached);
}

asio::awaitable<void> Wire::watch() {
    // The watch holds the wire, so a timer that fires late never finds it gone.
    const auto self = shared_from_this();
    while (!closed_) {
        // With no deadline the timer is set to the far end of the clock, and the watch sleeps
        // until arm() or close() cancels the wait.
        timer_.expires_at(deadline_.value_or(Clock::time_point::max()));
        co_await timer_.async_wait(use_tuple);
        if (closed_) {
            break;
        }
        // A wake caused by arm() is no expiry, so the clock decides. The deadline is cleared so
        // that the next turn sleeps instead of firing again at once.
        if (deadline_ && Clock::now() >= *deadline_) {
            expired_ = true;
            deadline_.reset();
            boost::system::error_code ignored;
            socket_.cancel(ignored);
        }
    }
}

void Wire::arm(Clock::time_point at) {
    deadline_ = at;
    expired_ = false;
    timer_.cancel(); // the watch wakes and waits for the new deadline
}

// Leaves the timer as it is: a watch that wakes at the old time finds no deadline and goes back to
// sleep.
bool Wire::disarm() {
    deadline_.reset();
    return std::exchange(expired_, false);
}

asio::awaitable<Wire::Read> Wire::read_some(asio::mutable_buffer into, Clock::time_point deadline) {
    arm(deadline);
    auto [error, size] = co_await socket_.async_read_some(into, use_tuple);
    const bool timed_out = disarm();
    co_return Read{error, size, timed_out};
}

asio::awaitable<bool> Wire::write(std::string_view bytes, std::chrono::milliseconds limit) {
    if (closed_) {
        co_return false;
    }
    arm(Clock::now() + limit);
    auto [error, size] =
        co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    const bool timed_out = disarm();
    // A deadline that passed makes this false even when every byte had gone out.
    co_return !error && !timed_out && size == bytes.size();
}

bool Wire::write_from_thread(std::string_view bytes, std::chrono::milliseconds limit) {
    auto self = shared_from_this();
    // The lambda captures nothing and takes its values as parameters, so the coroutine's frame
    // owns the wire and the copied bytes; captures would die with the lambda object.
    auto written = [](std::shared_ptr<Wire> wire, std::string copy,
                      std::chrono::milliseconds within) -> asio::awaitable<bool> {
        co_return co_await wire->write(copy, within);
    };
    try {
        auto done = asio::co_spawn(socket_.get_executor(), written(self, std::string(bytes), limit),
                                   asio::use_future);
        // Blocks until the strand has run the write, so a call from the strand itself would wait
        // for ever.
        return done.get();
    } catch (const std::exception&) {
        return false; // the runtime went before the write could run
    }
}

bool Wire::send_now(std::string_view bytes, std::chrono::milliseconds limit) {
    int fd = -1;
    {
        const std::lock_guard lock(direct_lock_);
        if (shut_) {
            return false;
        }
        // Set under the lock, but the send runs without it, so that close() can get in and shut
        // the socket down.
        sending_ = true;
        fd = socket_.native_handle();
    }
    const bool sent = send_all(fd, bytes, Clock::now() + limit);
    const std::lock_guard lock(direct_lock_);
    sending_ = false;
    if (shut_) { // closed meanwhile, which left the descriptor to this writer
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
    return sent;
}

asio::awaitable<void> Wire::close_after(std::chrono::milliseconds linger) {
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // One deadline for the whole drain, so a client that keeps trickling bytes can't extend it.
    const auto until = Clock::now() + linger;
    std::array<char, 4096> dropped{};
    for (;;) {
        const Read read = co_await read_some(asio::buffer(dropped), until);
        if (read.error || read.timed_out) {
            break;
        }
    }
    close();
}

void Wire::close() {
    closed_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    const std::lock_guard lock(direct_lock_);
    shut_ = true;
    // Shutting down both directions makes a direct writer's send fail or its poll wake, so it soon
    // gets to its own close.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    if (sending_) {
        return; // the writer closes it when it is done
    }
    socket_.close(ignored);
}

std::optional<asio::ip::address> Wire::peer() const {
    boost::system::error_code error;
    const auto remote = socket_.remote_endpoint(error);
    if (error) {
        return std::nullopt;
    }
    return remote.address();
}

} // namespace varnel_desktop::relay::lan
