#include "serving/channel.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <utility>

namespace varnel_serving {

namespace asio = boost::asio;

std::shared_ptr<Channel> Channel::open(asio::ip::tcp::socket socket) {
    auto channel = std::make_shared<Channel>(Opening{}, std::move(socket));
    asio::co_spawn(channel->executor(), watch(channel), asio::detached);
    return channel;
}

Channel::Channel(Opening /*only open*/, asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), timer_(socket_.get_executor()) {
    boost::system::error_code ec;
    socket_.non_blocking(true, ec);
    takes_at_once_ = !ec;
}

std::optional<asio::ip::address> Channel::peer() const {
    boost::system::error_code error;
    const auto remote = socket_.remote_endpoint(error);
    if (error) {
        return std::nullopt;
    }
    return remote.address();
}

// The watch holds the channel, so a timer that fires late never finds it gone.
asio::awaitable<void> Channel::watch(std::shared_ptr<Channel> self) {
    Channel& channel = *self;
    while (!channel.closed_) {
        channel.timer_.expires_at(channel.deadline_.value_or(Clock::time_point::max()));
        co_await channel.timer_.async_wait(use_tuple);
        if (channel.closed_) {
            break;
        }
        if (channel.deadline_ && Clock::now() >= *channel.deadline_) {
            channel.expired_ = true;
            channel.deadline_.reset();
            channel.cancel();
        }
    }
}

// The watch wakes at the timer's expiry and waits again for a deadline set meanwhile, so a deadline later
// than the expiry leaves the timer as it is: a connection that writes piece after piece does not cancel and
// re-arm its timer for each one.
void Channel::arm(Clock::time_point at) {
    const bool sooner = at < timer_.expiry();
    deadline_ = at;
    expired_ = false;
    if (sooner) {
        timer_.cancel(); // the watch wakes and waits again for the new deadline
    }
}

bool Channel::disarm() {
    deadline_.reset();
    return std::exchange(expired_, false);
}

asio::awaitable<Channel::Read> Channel::read_some(asio::mutable_buffer into, Clock::time_point deadline) {
    auto& socket = socket_;
    const auto [result, timed_out] =
        co_await within(deadline, [&socket, into] { return socket.async_read_some(into, use_tuple); });
    const auto& [error, size] = result;
    co_return Read{error, size, timed_out};
}

void Channel::cancel() {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
}

asio::awaitable<void> Channel::close_after(std::chrono::milliseconds grace) {
    if (closed_) {
        co_return; // closed from outside meanwhile
    }
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (grace > std::chrono::milliseconds::zero()) {
        const auto until = Clock::now() + grace;
        std::array<char, 4096> dropped{};
        for (;;) {
            const Read read = co_await read_some(asio::buffer(dropped), until);
            if (read.error || read.timed_out) {
                break;
            }
        }
    }
    close();
}

void Channel::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    if (reset_) {
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    socket_.close(ignored);
}

} // namespace varnel_serving
