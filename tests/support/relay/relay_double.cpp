/*
 * Plays the server side of a WebSocket connection under a test's control, on one io thread. An
 * accept loop starts a coroutine for each client, which records the HTTP request, refuses or
 * upgrades it, and then reads frames while a second coroutine writes queued items. The test's
 * threads post work to the io context and read results under a mutex, with a condition variable to
 * wait on. Destruction ends the open connections before it stops the io context and joins the
 * thread.
 */
#include "tests/support/relay/relay_double.hpp"

#include "common/async/notify.hpp"
#include "tests/support/relay/loopback_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <variant>

namespace varnel_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using Secure = beast::ssl_stream<beast::tcp_stream>;

// Each awaited operation returns its error as a value instead of throwing, so a lost connection is
// an ordinary branch in the coroutines.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

struct Ping {};
struct CloseIt {
    std::uint16_t code;
    std::string reason;
};
// One queue item that stands for many writes of the same bytes, so a flood keeps a single copy in
// memory. Sent 1000 times, it adds one to `unsent` and, when all the writes succeed, 1000 to
// `written`.
struct Repeat {
    proto::Bytes message;
    std::size_t times;
};
using Outgoing = std::variant<proto::Bytes, Ping, CloseIt, Repeat>;

// One open connection; used on the io thread only.
struct Connection {
    virtual ~Connection() = default;
    // Closes the socket under its reader and writer.
    virtual void shut() = 0;
    std::deque<Outgoing> queue;
    varnel::async::Notify queued;
    bool done = false;
};

// The WebSocket of a connection, over plain TCP or over TLS.
template <typename Stream> struct Socket : Connection {
    explicit Socket(Stream stream) : ws(std::move(stream)) {}
    void shut() override {
        beast::error_code ignored;
        // Closing the TCP socket makes pending reads and writes finish with an error, which is how
        // both coroutines of the connection come to leave. The socket may be closed already, so
        // the error does not matter.
        beast::get_lowest_layer(ws).socket().close(ignored);
    }
    websocket::stream<Stream> ws;
};

ssl::context server_context(const RelayDouble::Tls& tls) {
    ssl::context context(ssl::context::tls_server);
    context.use_certificate_chain(asio::buffer(tls.certificate));
    context.use_private_key(asio::buffer(tls.key), ssl::context::pem);
    return context;
}

constexpr int receive_buffer = 64 * 1024;

} // namespace

// The fields from `refusal` to `written` are shared with the test's threads and need `mutex`.
// Those marked for the io thread have no lock and must be reached through asio::post or from a
// coroutine.
struct RelayDouble::Impl {
    explicit Impl(std::optional<Tls> identity) : tls(std::move(identity)) {
        // A receive buffer of a fixed, small size, as a relay's is for each of its many connections: left
        // to the kernel's tuning, a loopback socket may take tens of megabytes (tcp_rmem) before the agent
        // sees that nothing is read. Accepted sockets inherit it.
        acceptor.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        if (tls) {
            tls_context.emplace(server_context(*tls));
        }
    }

    std::optional<Tls> tls;
    std::optional<ssl::context> tls_context;
    asio::io_context io;
    // Port 0 lets the kernel choose a free port, and the socket listens as soon as it is
    // constructed, so a client may connect before the io thread runs.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::optional<std::pair<unsigned, std::vector<std::pair<std::string, std::string>>>> refusal;
    std::optional<std::string> hello;
    std::vector<Handshake> handshakes;
    std::vector<proto::Frame> received;
    std::optional<Closed> closed;
    std::size_t opened = 0;
    std::size_t ended = 0; // opened connections that have ended
    std::size_t pongs = 0;
    std::optional<std::pair<std::uint16_t, std::uint16_t>>
        ports;               // the newest connection's: ours, the agent's
    std::size_t unsent = 0;  // items given to send and not yet written
    std::size_t written = 0; // messages
    bool paused = false;     // io thread only
    varnel::async::Notify resumed;
    // Declared after `io` and so destroyed before it: a socket must not outlive its context.
    std::shared_ptr<Connection> current;         // io thread only
    std::vector<std::weak_ptr<Connection>> live; // io thread only
    bool stopping = false;                       // io thread only
    std::deque<Outgoing> early;                  // io thread only: given while no connection was open

    // Makes a change to the shared fields and wakes the waiting threads. The lock is released
    // before the notify, so a woken thread does not run straight into it.
    void note(const std::function<void()>& change) {
        {
            const std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
    // Returns false when the time runs out with `ready` still false. `ready` runs with the mutex
    // held, so it reads the fields directly; calling a locking method such as received() from it
    // would deadlock.
    template <typename Ready>
    bool wait(Ready ready, std::chrono::seconds patience = RelayDouble::patience) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, ready);
    }
    void count_written() {
        // Nobody is notified here, so a flood does not wake the waiting threads for each message.
        // A test polls written() instead.
        const std::lock_guard lock(mutex);
        ++written;
    }
    void post(Outgoing item) {
        // Counted on the caller's thread before the post, so the item is already in `unsent` when
        // send() returns, even if the io thread has not seen it yet.
        note([&] { ++unsent; });
        asio::post(io, [this, item = std::move(item)]() mutable {
            // Once its reader has ended, a connection takes no more items: they wait in `early`
            // for the next one to open.
            if (current && !current->done) {
                current->queue.push_back(std::move(item));
                current->queued.notify_all();
            } else {
                early.push_back(std::move(item)); // for the connection being opened
            }
        });
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(tuple_awaitable);
            // Closing the acceptor, as the destructor does, completes the accept with an error and
            // ends the loop.
            if (error) {
                co_return;
            }
            // As a relay's would, a frame leaves at once rather than after the peer's acknowledgement.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (tls_context) {
                // Each client gets its own coroutine, so a slow handshake does not keep the next
                // one from being accepted.
                asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
            } else {
                asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket)), ""), asio::detached);
            }
        }
    }

    asio::awaitable<void> serve_tls(tcp::socket socket) {
        Secure stream(beast::tcp_stream(std::move(socket)), *tls_context);
        const auto [error] = co_await stream.async_handshake(ssl::stream_base::server, tuple_awaitable);
        if (error) {
            co_return; // the client refused the certificate, or spoke no TLS
        }
        // Null when the client sent no server name, as is usual when it connects to a bare IP
        // address; the handshake then records an empty one.
        const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
        co_await serve(std::move(stream), name == nullptr ? "" : name);
    }

    template <typename Stream> asio::awaitable<void> serve(Stream stream, std::string server_name) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        const auto [read_error, size] = co_await http::async_read(stream, buffer, request, tuple_awaitable);
        if (read_error) {
            co_return;
        }
        Handshake handshake{
            .target = std::string(request.target()), .headers = {}, .server_name = std::move(server_name)};
        for (const auto& field : request) {
            std::string name(field.name_string());
            // Header names are case-insensitive in HTTP, so they are stored in lower case: a test
            // looks up "authorization" however the client wrote it. When a name comes twice, the
            // later value stays.
            std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
            handshake.headers[name] = std::string(field.value());
        }
        std::optional<std::pair<unsigned, std::vector<std::pair<std::string, std::string>>>> refused;
        std::optional<std::string> greeting;
        // The request is recorded and the script read under one lock. A test that sees this
        // handshake and then calls refuse() or say_hello() therefore changes the next connection,
        // not this one. The values are copied out because the lock must not be held across a
        // co_await.
        note([&] {
            handshakes.push_back(handshake);
            refused = refusal;
            greeting = hello;
        });
        if (refused) {
            http::response<http::string_body> response{static_cast<http::status>(refused->first), 11};
            for (const auto& [name, value] : refused->second) {
                response.set(name, value);
            }
            response.body() = "refused";
            // Sets Content-Length, so the client knows where the body ends. A refused connection
            // is counted in neither `opened` nor `ended`.
            response.prepare_payload();
            co_await http::async_write(stream, response, tuple_awaitable);
            beast::error_code ignored;
            beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
            co_return;
        }
        // Shared by the read loop, the writer and `current`, so the socket outlives whichever
        // coroutine ends first.
        auto connection = std::make_shared<Socket<Stream>>(std::move(stream));
        // Beast handles control frames as part of a read, so pongs are counted only while a read
        // is in progress, not while reading is paused.
        connection->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) {
                note([&] { ++pongs; });
            }
        });
        // The upgrade request was already read from the stream above, so it is handed over rather
        // than read again.
        const auto [accept_error] = co_await connection->ws.async_accept(request, tuple_awaitable);
        if (accept_error) {
            co_return;
        }
        const auto& socket = beast::get_lowest_layer(connection->ws).socket();
        beast::error_code no_address;
        // If the agent has already gone, the error overloads give an empty endpoint, and so port
        // 0, instead of throwing.
        const auto ours = socket.local_endpoint(no_address).port();
        const auto theirs = socket.remote_endpoint(no_address).port();
        note([&] {
            ++opened;
            ports.emplace(ours, theirs);
        });
        live.push_back(connection);
        // A handshake can finish after the destructor has gone through `live`. Such a connection
        // is shut here: its first read fails, and `ended` catches up with `opened`.
        if (stopping) {
            connection->shut();
        }
        connection->ws.binary(true);
        // Items posted from now on go to this connection. An older one that is still open goes on
        // being read but is given nothing new.
        current = connection;
        if (greeting) {
            proto::Frame frame{.header = {proto::Header::Hello{.account_id = *greeting}}, .body = {}};
            connection->queue.push_back(frame.encode());
        }
        // Taken after the greeting is queued, so the Hello is the first message even when the test
        // sent frames before the agent connected.
        for (auto& item : std::exchange(early, {})) {
            connection->queue.push_back(std::move(item));
        }
        asio::co_spawn(io, write_loop(connection), asio::detached);
        for (;;) {
            for (;;) {
                const auto seen = resumed.epoch();
                // The pause is checked between messages only. A read already pending when
                // stop_reading() takes effect still delivers one more message.
                if (!paused || connection->done) {
                    break;
                }
                co_await resumed.wait(seen);
            }
            beast::flat_buffer message;
            const auto [error, got] = co_await connection->ws.async_read(message, tuple_awaitable);
            if (error) {
                // Only a close frame from the agent fills `closed`. A connection that merely drops
                // ends the loop and shows in `ended` alone.
                if (error == websocket::error::closed) {
                    const auto why = connection->ws.reason();
                    note([&] {
                        closed = Closed{.code = why.code,
                                        .reason = std::string(why.reason.data(), why.reason.size())};
                    });
                }
                break;
            }
            const auto* data = static_cast<const std::uint8_t*>(message.data().data());
            // A message that does not decode as a frame is skipped, so `received` holds valid
            // frames only.
            if (auto frame = proto::Frame::decode(std::span(data, got))) {
                note([&] { received.push_back(std::move(*frame)); });
            }
        }
        // Set before the notify, so that a writer asleep on an empty queue wakes, sees it and
        // returns.
        connection->done = true;
        connection->queued.notify_all();
        note([&] { ++ended; });
    }

    // The one place that writes to an open WebSocket. Beast allows a single message write at a
    // time on a stream, and going through one queue also keeps the items in the order the test
    // gave them.
    template <typename Stream> asio::awaitable<void> write_loop(std::shared_ptr<Socket<Stream>> connection) {
        for (;;) {
            // Read before `done` and the queue are tested, so the wait below is told which state
            // this pass has looked at.
            const auto seen = connection->queued.epoch();
            if (connection->done) {
                co_return;
            }
            if (connection->queue.empty()) {
                co_await connection->queued.wait(seen);
                continue;
            }
            // Moved into the coroutine's own frame, because the buffer given to async_write only
            // points at the bytes and they must live until the write completes.
            Outgoing item = std::move(connection->queue.front());
            connection->queue.pop_front();
            beast::error_code error;
            if (auto* bytes = std::get_if<proto::Bytes>(&item)) {
                std::tie(error, std::ignore) =
                    co_await connection->ws.async_write(asio::buffer(*bytes), tuple_awaitable);
                count_written();
            } else if (auto* repeat = std::get_if<Repeat>(&item)) {
                for (std::size_t i = 0; i < repeat->times && !error; ++i) {
                    std::tie(error, std::ignore) =
                        co_await connection->ws.async_write(asio::buffer(repeat->message), tuple_awaitable);
                    count_written();
                }
            } else if (std::holds_alternative<Ping>(item)) {
                std::tie(error) = co_await connection->ws.async_ping({}, tuple_awaitable);
            } else {
                const auto& close = std::get<CloseIt>(item);
                // With a control callback, a read that finds the agent's answer already buffered can wait
                // for this close's write lock while the close waits for its read lock, for good.
                connection->ws.control_callback();
                // Finishes after the closing handshake, not just after the close frame is sent, so
                // a silent agent holds the writer here.
                std::tie(error) = co_await connection->ws.async_close(
                    websocket::close_reason(static_cast<websocket::close_code>(close.code), close.reason),
                    tuple_awaitable);
            }
            if (error) {
                co_return;
            }
            note([&] { --unsent; });
        }
    }
};

RelayDouble::RelayDouble() : RelayDouble(std::optional<Tls>()) {}

RelayDouble::RelayDouble(Tls tls) : RelayDouble(std::optional<Tls>(std::move(tls))) {}

RelayDouble::RelayDouble(std::optional<Tls> tls) : impl_(std::make_unique<Impl>(std::move(tls))) {
    // Spawned before the thread starts: run() returns at once when the context has no work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

RelayDouble::~RelayDouble() {
    // Connections still open are ended first: a writer waiting for something to send would otherwise keep its
    // connection alive for good.
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->stopping = true;
        impl->paused = false; // a reader held back must see its connection end
        impl->resumed.notify_all();
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        // `live` holds weak pointers, so connections already destroyed are passed over.
        for (const auto& weak : impl->live) {
            if (const auto connection = weak.lock()) {
                connection->shut();
            }
        }
    });
    // The io thread must still be running here, since the coroutines need it to see their sockets
    // closed. The wait is bounded by the default patience.
    impl_->wait([&] { return impl_->ended >= impl_->opened; });
    // Also covers a client that connected but never finished its request: it was not counted as
    // opened, and its coroutine is still waiting.
    impl_->io.stop();
    impl_->thread.join();
}

std::string RelayDouble::url() const {
    const auto port = impl_->acceptor.local_endpoint().port();
    return impl_->tls ? fmt::format("https://{}:{}", impl_->tls->host, port)
                      : fmt::format("http://127.0.0.1:{}", port);
}

void RelayDouble::refuse(unsigned status, std::vector<std::pair<std::string, std::string>> headers) {
    // Applies to requests read from now on, until accept() clears it. Connections already open are
    // left alone.
    impl_->note([&] { impl_->refusal.emplace(status, std::move(headers)); });
}
void RelayDouble::accept() {
    impl_->note([&] { impl_->refusal.reset(); });
}
void RelayDouble::say_hello(std::string account_id) {
    impl_->note([&] { impl_->hello = std::move(account_id); });
}

std::vector<RelayDouble::Handshake> RelayDouble::handshakes() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}
bool RelayDouble::wait_for_handshakes(std::size_t count) const {
    return impl_->wait([&] { return impl_->handshakes.size() >= count; });
}

void RelayDouble::send(proto::Frame frame) {
    impl_->post(frame.encode());
}
void RelayDouble::send_bytes(proto::Bytes message) {
    impl_->post(std::move(message));
}
void RelayDouble::send_many(proto::Bytes message, std::size_t times) {
    impl_->post(Repeat{.message = std::move(message), .times = times});
}
std::size_t RelayDouble::written() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->written;
}
std::size_t RelayDouble::ended() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->ended;
}
bool RelayDouble::all_sent() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->unsent == 0;
}
bool RelayDouble::all_read() const {
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ports;
    {
        const std::lock_guard lock(impl_->mutex);
        // Items not yet written are in the double's own queue, where the kernel's table cannot
        // show them, so the table is consulted only when none are left.
        if (impl_->unsent != 0) {
            return false;
        }
        ports = impl_->ports;
    }
    // Read outside the lock, so that going through /proc does not hold up the io thread. A
    // connection missing from the table gives none, which does not equal 0, so the answer is
    // false.
    return ports && loopback_unread(ports->first, ports->second) == 0;
}
void RelayDouble::stop_reading() {
    // No notify is needed, as the reader checks the flag before its next read. With nobody
    // reading, the kernel's buffers fill and the agent's writes stall.
    asio::post(impl_->io, [impl = impl_.get()] { impl->paused = true; });
}
void RelayDouble::read_again() {
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->paused = false;
        impl->resumed.notify_all();
    });
}
void RelayDouble::ping() {
    impl_->post(Ping{});
}
void RelayDouble::close(std::uint16_t code, std::string reason) {
    // Queued like any message, so whatever was sent earlier is written before the close.
    impl_->post(CloseIt{.code = code, .reason = std::move(reason)});
}

std::vector<proto::Frame> RelayDouble::received() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// Taken before an action, this count can serve as `skip` in wait_for(): with 3 frames received,
// the search starts at index 3 and sees only later ones.
std::size_t RelayDouble::received_count() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}

// `match` runs with the mutex held, so it must not call the double's own methods that lock. None
// means the time ran out.
std::optional<proto::Frame> RelayDouble::wait_for(const Match& match, std::size_t skip,
                                                  std::chrono::seconds patience) const {
    std::optional<proto::Frame> found;
    // Each frame is looked at once: after a flood, looking at all of them on every arrival would hold the
    // lock the double's reader needs.
    std::size_t looked = skip;
    impl_->wait(
        [&] {
            for (; looked < impl_->received.size(); ++looked) {
                if (match(impl_->received[looked])) {
                    found = impl_->received[looked];
                    return true;
                }
            }
            return false;
        },
        patience);
    return found;
}

std::optional<RelayDouble::Closed> RelayDouble::wait_for_close() const {
    // Nothing clears `closed`, so a close seen earlier, on whichever connection, ends the wait at
    // once.
    impl_->wait([&] { return impl_->closed.has_value(); });
    const std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

bool RelayDouble::wait_for_ended(std::size_t count) const {
    // The count is a total over all connections since construction, not for the newest one.
    return impl_->wait([&] { return impl_->ended >= count; });
}

std::size_t RelayDouble::pongs() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->pongs;
}
bool RelayDouble::wait_for_pongs(std::size_t count) const {
    return impl_->wait([&] { return impl_->pongs >= count; });
}

} // namespace varnel_test
