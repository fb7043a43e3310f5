#pragma once
// One home-network connection's socket, on its own strand, with a deadline on every read and write: a watch
// cancels what the socket is doing once the deadline passes, and leaves the socket open so that a late
// client can still be told "408". Everything but `write_from_thread` and `send_now` runs on the strand.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace varnel_desktop::relay::lan {

class Wire : public std::enable_shared_from_this<Wire> {
public:
    using Clock = std::chrono::steady_clock;

    struct Read {
        boost::system::error_code error;
        std::size_t size = 0;
        bool timed_out = false; // the deadline passed first
    };

    // The socket's executor is the connection's strand.
    explicit Wire(boost::asio::ip::tcp::socket socket);

    // Starts the deadline watch; once, before the first read or write.
    void start();

    [[nodiscard]] boost::asio::awaitable<Read> read_some(boost::asio::mutable_buffer into,
                                                         Clock::time_point deadline);
    // All the bytes within the limit, or false.
    [[nodiscard]] boost::asio::awaitable<bool> write(std::string_view bytes, std::chrono::milliseconds limit);
    // The same from a thread that is not one of the runtime's (a blocking-pool thread); false also when the
    // runtime stopped meanwhile.
    [[nodiscard]] bool write_from_thread(std::string_view bytes, std::chrono::milliseconds limit);
    // All the bytes within the limit, written on the calling thread itself, or false: for a blocking-pool
    // thread while the strand's task waits for it, so that nothing on the strand reads or writes meanwhile.
    // A close from the strand ends the write at once.
    [[nodiscard]] bool send_now(std::string_view bytes, std::chrono::milliseconds limit);
    // Ends the sending side, reads and drops what the client still sends for at most `linger` (closing on
    // unread bytes would reset the connection under the answer), then closes.
    boost::asio::awaitable<void> close_after(std::chrono::milliseconds linger);
    void close();

    std::optional<boost::asio::ip::address> peer() const;
    boost::asio::any_io_executor executor() { return socket_.get_executor(); }

private:
    boost::asio::awaitable<void> watch();
    void arm(Clock::time_point at);
    bool disarm(); // whether the deadline passed

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer timer_;
    std::optional<Clock::time_point> deadline_;
    bool expired_ = false;
    bool closed_ = false;

    // Between `send_now` and `close`: a close that comes during a direct write shuts the socket, which ends
    // the write, and leaves closing the descriptor to the writer, so that it is never reused under it.
    std::mutex direct_lock_;
    bool sending_ = false; // a direct write is running
    bool shut_ = false;    // closed: no direct write starts
};

} // namespace varnel_desktop::relay::lan
