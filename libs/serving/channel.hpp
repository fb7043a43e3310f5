#pragma once
// One accepted connection's socket on its strand, with one deadline at a time: a watch cancels what the
// socket is doing once the deadline passes and leaves it open, so that a late peer can still be answered.
// Every read and write of a listener's connection goes through here, on the socket's strand.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace varnel_serving {

using Clock = std::chrono::steady_clock;
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

enum class Written : std::uint8_t { whole, failed, timed_out };

// What an operation under a deadline gave, and whether the deadline ended it.
template <typename Result> struct Timed {
    Result result;
    bool timed_out = false;
};

class Channel : public std::enable_shared_from_this<Channel> {
    struct Opening {}; // a channel is made only by `open`, which starts its watch

public:
    struct Read {
        boost::system::error_code error;
        std::size_t size = 0;
        bool timed_out = false; // the deadline passed first
    };

    // The socket's executor is the connection's strand. The watch starts at once.
    [[nodiscard]] static std::shared_ptr<Channel> open(boost::asio::ip::tcp::socket socket);

    Channel(Opening, boost::asio::ip::tcp::socket socket);

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    boost::asio::any_io_executor executor() { return socket_.get_executor(); }
    std::optional<boost::asio::ip::address> peer() const;

    // Runs one operation on the socket until it ends or the deadline passes; `start` begins it and gives
    // what it completes with (an `as_tuple` awaitable).
    template <typename Start>
    [[nodiscard]] auto within(Clock::time_point deadline, Start start)
        -> boost::asio::awaitable<Timed<typename decltype(start())::value_type>> {
        arm(deadline);
        auto result = co_await start();
        const bool timed_out = disarm();
        co_return Timed<typename decltype(start())::value_type>{std::move(result), timed_out};
    }

    [[nodiscard]] boost::asio::awaitable<Read> read_some(boost::asio::mutable_buffer into,
                                                         Clock::time_point deadline);

    // All the bytes within the limit. What the socket takes at once goes without a wait or a handler of its
    // own, the rest, if any, as a timed write: a listener that writes an event to every subscriber sends most
    // of them here.
    template <typename Buffers>
    [[nodiscard]] boost::asio::awaitable<Written> write(const Buffers& buffers,
                                                        std::chrono::milliseconds limit);

    // Cancels what the socket is doing now, whatever its deadline.
    void cancel();
    // Ends the sending side, reads and drops what the peer still sends for at most `grace` (closing on
    // unread bytes would reset the connection under an answer still on its way), then closes.
    boost::asio::awaitable<void> close_after(std::chrono::milliseconds grace);
    // A peer that did not take an answer in time is reset when the channel closes, rather than closed: the
    // kernel would otherwise go on holding what it did not take.
    void reset_when_closed() { reset_ = true; }
    bool resets_when_closed() const { return reset_; }
    void close();

private:
    static boost::asio::awaitable<void> watch(std::shared_ptr<Channel> self);
    void arm(Clock::time_point at);
    bool disarm(); // whether the deadline passed

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    std::optional<Clock::time_point> deadline_;
    bool expired_ = false;
    bool closed_ = false;
    bool reset_ = false;
    bool takes_at_once_ = false; // the socket is non-blocking, so a write may try it without waiting
};

template <typename Buffers>
boost::asio::awaitable<Written> Channel::write(const Buffers& buffers, std::chrono::milliseconds limit) {
    if (closed_) {
        co_return Written::failed;
    }
    std::size_t taken = 0;
    if (takes_at_once_) {
        boost::system::error_code ec;
        taken = socket_.write_some(buffers, ec);
        if (!ec && taken == boost::asio::buffer_size(buffers)) {
            co_return Written::whole;
        }
        if (ec && ec != boost::asio::error::would_block) {
            co_return Written::failed;
        }
    }
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(taken);
    auto& socket = socket_;
    const auto [result, timed_out] = co_await within(
        Clock::now() + limit, [&socket, &rest] { return boost::asio::async_write(socket, rest, use_tuple); });
    if (timed_out) {
        co_return Written::timed_out;
    }
    co_return std::get<0>(result) ? Written::failed : Written::whole;
}

} // namespace varnel_serving
