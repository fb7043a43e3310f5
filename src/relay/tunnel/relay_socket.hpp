#pragma once
// The tunnel's WebSocket to the relay service, the only file that sees Beast: `wss://` over TLS with the
// system's certificate roots, the host name sent (SNI) and checked against the certificate, `ws://` as it
// is (the address rules allow it for this computer only). Incoming messages and frames are limited to
// 1 114 112 bytes; pings are answered by the WebSocket layer.
//
// One reader and one writer at a time: `read` and `write`/`close` may be awaited concurrently, never two
// reads or two writes. A read is never cancelled half-way: `shut` closes the connection under it instead.
//
//     auto opened = co_await RelaySocket::open(executor, url, {{"authorization", "Bearer …"}}, 15s);
//     if (!opened) return opened.error().status;   // 401, 402, 421 (with moved_to) …
//     auto message = co_await (*opened)->read();

#include "relay-proto/join.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace varnel_desktop::relay::tunnel {

inline constexpr std::size_t message_limit = 1'114'112;

struct OpenFailure {
    std::optional<unsigned> status;       // the HTTP status of a refused handshake
    std::optional<std::string> relay_url; // its `x-varnel-relay-url`, as sent
    std::string text;                     // the client's description of any other failure
    bool timed_out = false;
    bool bad_address = false; // the address can't be connected to as it stands
};

struct Incoming {
    // One whole message; `binary` false for text.
    struct Message {
        varnel_relay_proto::Bytes bytes;
        bool binary = true;
    };
    // The relay closed with this reason (empty without one).
    struct Closed {
        std::string reason;
    };
    // The connection failed or ended; the client's description.
    struct Failed {
        std::string text;
    };
    std::variant<Message, Closed, Failed> value;
};

class RelaySocket {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    ~RelaySocket();
    RelaySocket(const RelaySocket&) = delete;
    RelaySocket& operator=(const RelaySocket&) = delete;

    // Resolves, connects, sets TLS up for wss and makes the WebSocket handshake, all within `limit`.
    [[nodiscard]] static boost::asio::awaitable<std::expected<std::unique_ptr<RelaySocket>, OpenFailure>>
    open(boost::asio::any_io_executor executor, std::string url, Headers headers,
         std::chrono::milliseconds limit);

    boost::asio::awaitable<Incoming> read();
    // Called during a read for every ping and pong the relay sends: they are answered and skipped there, yet
    // they show that the relay is still there.
    void on_control(std::function<void()> heard);
    // The description of the failure, if any.
    [[nodiscard]] boost::asio::awaitable<std::optional<std::string>> write(varnel_relay_proto::Bytes message);
    // A close message with the code and reason, waiting at most `limit` for it to go out.
    boost::asio::awaitable<void> close(std::uint16_t code, std::string reason,
                                       std::chrono::milliseconds limit);
    // Closes the connection under any read or write, which then end with an error.
    void shut();

private:
    struct Impl;
    explicit RelaySocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace varnel_desktop::relay::tunnel
