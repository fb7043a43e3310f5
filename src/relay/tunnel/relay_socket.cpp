/*
 * Opens a WebSocket to a ws or wss address, then reads, writes and closes it. `open` parses the
 * address, resolves it, connects, does the TLS handshake for wss and upgrades, all within one time
 * limit; only a stream that got through all of it becomes a RelaySocket. `Impl` holds the plain or
 * the TLS stream in a variant, and the later calls hand the one it holds to a shared template.
 * Network failures come back as values, not exceptions.
 */
#include "relay/tunnel/relay_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <variant>

namespace varnel_desktop::relay::tunnel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

// Makes an operation return its error code first in a tuple instead of throwing, so each step can
// check it in place.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct Address {
    bool secure = false;
    std::string host;        // as the resolver and the certificate check want it
    std::string port;        // decimal
    std::string host_header; // host[:port] as written
    std::string target;      // path and query
};

std::optional<Address> address_of(std::string_view url) {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return std::nullopt;
    }
    const auto& u = *parsed;
    Address out;
    if (u.scheme() == "wss") {
        out.secure = true;
    } else if (u.scheme() != "ws") {
        return std::nullopt;
    }
    // The connection has no use for a user name or a fragment, so an address with either is
    // refused rather than quietly cut down.
    if (u.has_userinfo() || u.has_fragment() || u.encoded_host().empty()) {
        return std::nullopt;
    }
    // An IPv6 host is written in brackets, which the resolver doesn't take; encoded_host_address
    // leaves them out.
    out.host = u.host_type() == boost::urls::host_type::ipv6 ? std::string(u.encoded_host_address())
                                                             : std::string(u.encoded_host());
    out.port = u.has_port() ? std::string(u.port()) : (out.secure ? "443" : "80");
    out.host_header = std::string(u.encoded_host_and_port());
    out.target = u.encoded_target().empty() ? "/" : std::string(u.encoded_target());
    return out;
}

// A frame goes out whole as soon as it is written: an answer waiting for the relay's acknowledgement of the
// one before it would add the peer's delayed-ack time to a device's request.
void send_at_once(beast::tcp_stream& stream) {
    // If the option can't be set, frames may only go out later, so the connection goes on.
    boost::system::error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
}

// Has to run before upgrade, as the decorator works on the handshake request. The headers are
// captured by copy because the stream keeps the decorator.
template <typename Stream> void configure(Stream& ws, const RelaySocket::Headers& headers) {
    ws.read_message_max(message_limit);
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
        // Erased before the loop, so that a User-Agent among the caller's own headers still gets
        // through.
        request.erase(beast::http::field::user_agent);
        for (const auto& [name, value] : headers) {
            request.set(name, value);
        }
    }));
}

template <typename Stream>
[[nodiscard]] asio::awaitable<std::expected<void, OpenFailure>> upgrade(Stream& ws, const Address& address) {
    websocket::response_type response;
    const auto [error] =
        co_await ws.async_handshake(response, address.host_header, address.target, tuple_awaitable);
    if (!error) {
        co_return std::expected<void, OpenFailure>{};
    }
    OpenFailure failure{.status = std::nullopt, .relay_url = std::nullopt, .text = error.message()};
    // Only a declined upgrade comes with an HTTP answer to look into: a 401 gives status 401,
    // while a broken connection leaves the status empty.
    if (error == websocket::error::upgrade_declined) {
        failure.status = response.result_int();
        if (const auto moved = response.find("x-varnel-relay-url"); moved != response.end()) {
            failure.relay_url = std::string(moved->value());
        }
    }
    co_return std::unexpected(std::move(failure));
}

// Reads one whole message and turns each way the read can end into a value: a close with its
// reason, an end of stream as a close without one, any other error as a failure.
template <typename Stream> asio::awaitable<Incoming> read_from(Stream& ws) {
    beast::flat_buffer buffer;
    const auto [error, size] = co_await ws.async_read(buffer, tuple_awaitable);
    if (error == websocket::error::closed) {
        co_return Incoming{
            Incoming::Closed{.reason = std::string(ws.reason().reason.data(), ws.reason().reason.size())}};
    }
    if (error == asio::error::eof) {
        co_return Incoming{Incoming::Closed{.reason = {}}}; // the messages ended without a close
    }
    if (error) {
        co_return Incoming{Incoming::Failed{.text = error.message()}};
    }
    // flat_buffer keeps its content in one piece, so the pointer and the size cover the whole
    // message.
    const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
    co_return Incoming{
        Incoming::Message{.bytes = varnel_relay_proto::Bytes(data, data + size), .binary = ws.got_binary()}};
}

template <typename Stream>
asio::awaitable<std::optional<std::string>> write_to(Stream& ws, const varnel_relay_proto::Bytes& message) {
    // The messages are encoded bytes; a text message would have to be valid UTF-8.
    ws.binary(true);
    const auto [error, written] = co_await ws.async_write(asio::buffer(message), tuple_awaitable);
    if (error) {
        co_return error.message();
    }
    co_return std::nullopt;
}

// Two faults of the WebSocket library's close, met when the relay's answer arrives in one segment with a
// message still unread, are kept out of the way here:
// - The control callback makes a read that finds the close already buffered first post itself while it holds
//   the read lock; a close that then waits for that lock and the read that then waits for the close's write
//   lock wait for each other for good. The callback (pings that count as activity) is no use while closing.
// - A cancelled close can return still holding the write lock, so the limit is the stream's own close
//   timeout instead: when it passes, the stream closes its socket and the operations under way end the usual
//   way.
template <typename Stream>
asio::awaitable<void> close_on(Stream& ws, std::uint16_t code, std::string reason,
                               std::chrono::milliseconds limit) {
    ws.control_callback();
    // set_option replaces all three values at once. With no idle timeout and no pings,
    // handshake_timeout is the only clock left, and it also bounds the closing handshake.
    websocket::stream_base::timeout times{};
    times.handshake_timeout = limit;
    times.idle_timeout = websocket::stream_base::none();
    times.keep_alive_pings = false;
    ws.set_option(times);
    // A close frame holds at most 125 bytes, two of them the code, so the reason must fit in 123.
    const websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    co_await ws.async_close(why, tuple_awaitable);
}

} // namespace

struct RelaySocket::Impl {
    // Starts with an unconnected plain stream, as the variant must hold something; open replaces
    // it for wss.
    explicit Impl(asio::any_io_executor executor)
        : tls(ssl::context::tls_client), ws(std::in_place_type<Plain>, executor) {}

    ssl::context tls; // before the stream that uses it
    std::variant<Plain, Secure> ws;
};

RelaySocket::RelaySocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
RelaySocket::~RelaySocket() = default;

asio::awaitable<std::expected<std::unique_ptr<RelaySocket>, OpenFailure>>
RelaySocket::open(asio::any_io_executor executor, std::string url, Headers headers,
                  std::chrono::milliseconds limit) {
    using Result = std::expected<std::unique_ptr<RelaySocket>, OpenFailure>;
    const auto address = address_of(url);
    if (!address) {
        co_return std::unexpected(OpenFailure{.status = std::nullopt,
                                              .relay_url = std::nullopt,
                                              .text = "not a WebSocket address",
                                              .bad_address = true});
    }
    auto impl = std::make_unique<Impl>(executor);
    // Captures by reference, and the running coroutine goes on using the lambda itself. It must
    // stay a named local that is awaited before open returns.
    auto connect = [&]() -> asio::awaitable<std::expected<void, OpenFailure>> {
        const auto fail = [](const boost::system::error_code& error) {
            return std::unexpected(
                OpenFailure{.status = std::nullopt, .relay_url = std::nullopt, .text = error.message()});
        };
        tcp::resolver resolver(executor);
        const auto [resolve_error, endpoints] =
            co_await resolver.async_resolve(address->host, address->port, tuple_awaitable);
        if (resolve_error) {
            co_return fail(resolve_error);
        }
        if (!address->secure) {
            auto& ws = std::get<Plain>(impl->ws);
            const auto [error, endpoint] =
                co_await beast::get_lowest_layer(ws).async_connect(endpoints, tuple_awaitable);
            if (error) {
                co_return fail(error);
            }
            // Needs an open socket, so it comes after the connect.
            send_at_once(beast::get_lowest_layer(ws));
            configure(ws, headers);
            co_return co_await upgrade(ws, *address);
        }
        impl->tls.set_default_verify_paths();
        // Set before the stream is made: an SSL object takes over the context's verify mode when
        // it is created.
        impl->tls.set_verify_mode(ssl::verify_peer);
        auto& ws = impl->ws.emplace<Secure>(executor, impl->tls);
        // Sent in the TLS greeting, so that a server with several names at one address can choose
        // the right certificate.
        if (SSL_set_tlsext_host_name(ws.next_layer().native_handle(), address->host.c_str()) != 1) {
            co_return std::unexpected(OpenFailure{.status = std::nullopt,
                                                  .relay_url = std::nullopt,
                                                  .text = "the relay's host name can't be sent",
                                                  .bad_address = true});
        }
        // verify_peer alone would accept a trusted certificate for any host; this ties it to the
        // host asked for. It must be in place before the handshake.
        ws.next_layer().set_verify_callback(ssl::host_name_verification(address->host));
        const auto [error, endpoint] =
            co_await beast::get_lowest_layer(ws).async_connect(endpoints, tuple_awaitable);
        if (error) {
            co_return fail(error);
        }
        send_at_once(beast::get_lowest_layer(ws));
        const auto [tls_error] =
            co_await ws.next_layer().async_handshake(ssl::stream_base::client, tuple_awaitable);
        if (tls_error) {
            co_return fail(tls_error);
        }
        configure(ws, headers);
        co_return co_await upgrade(ws, *address);
    };
    // One timer for all the steps: with a limit of 10 s, a lookup that takes 4 leaves 6 for the
    // rest.
    asio::steady_timer timer(executor, limit);
    // The first to finish cancels the other, and both have ended before this goes on. A failed
    // connect returns a value, so it counts as finishing and is reported at once, not when the
    // timer runs out.
    auto opened = co_await (connect() || timer.async_wait(tuple_awaitable));
    if (opened.index() == 1) {
        co_return std::unexpected(OpenFailure{
            .status = std::nullopt, .relay_url = std::nullopt, .text = "timed out", .timed_out = true});
    }
    auto outcome = std::get<0>(std::move(opened));
    if (!outcome) {
        co_return std::unexpected(std::move(outcome.error()));
    }
    co_return Result(std::unique_ptr<RelaySocket>(new RelaySocket(std::move(impl))));
}

asio::awaitable<Incoming> RelaySocket::read() {
    if (auto* plain = std::get_if<Plain>(&impl_->ws)) {
        co_return co_await read_from(*plain);
    }
    // The variant has two alternatives and isn't changed after open, so what isn't Plain is
    // Secure.
    co_return co_await read_from(std::get<Secure>(impl_->ws));
}

// Takes the message by value: the coroutine's frame keeps the bytes alive while write_to, which
// has only a reference, waits. Beast allows one write at a time, so the next call must wait for
// this one.
asio::awaitable<std::optional<std::string>> RelaySocket::write(varnel_relay_proto::Bytes message) {
    if (auto* plain = std::get_if<Plain>(&impl_->ws)) {
        co_return co_await write_to(*plain, message);
    }
    co_return co_await write_to(std::get<Secure>(impl_->ws), message);
}

// close_on takes off the callback set by on_control, so nothing is reported as heard from here on.
asio::awaitable<void> RelaySocket::close(std::uint16_t code, std::string reason,
                                         std::chrono::milliseconds limit) {
    if (auto* plain = std::get_if<Plain>(&impl_->ws)) {
        co_await close_on(*plain, code, std::move(reason), limit);
    } else {
        co_await close_on(std::get<Secure>(impl_->ws), code, std::move(reason), limit);
    }
}

// Pings and pongs are reported, a close isn't, as it is no sign that the connection lives on.
// Beast calls back from within a read, so nothing is heard unless one is under way.
void RelaySocket::on_control(std::function<void()> heard) {
    std::visit(
        [&heard](auto& ws) {
            // Moving out of the reference is fine, since visit calls the lambda once, for the
            // stream the variant holds.
            ws.control_callback([heard = std::move(heard)](websocket::frame_type kind, beast::string_view) {
                if (kind != websocket::frame_type::close) {
                    heard();
                }
            });
        },
        impl_->ws);
}

// Ends the connection without a closing handshake, so reads and writes under way come back instead
// of waiting for the relay. Errors are ignored because the socket may already be closed.
void RelaySocket::shut() {
    std::visit(
        [](auto& ws) {
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws).socket().close(ignored);
        },
        impl_->ws);
}

} // namespace varnel_desktop::relay::tunnel
