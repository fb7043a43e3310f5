/*
 * Runs a small HTTP server on a loopback port with one accepting thread and one thread per
 * connection, each of which serves a single request and closes. A request is parsed, logged,
 * matched to a route, and answered by playing the Reply's pieces in order, with their pauses and
 * waits. One mutex guards the routes, the log, the open sockets and the stopping flag; the
 * condition variable announces both new requests and the stop. Handlers and wait_until conditions
 * run without that mutex, so they may call back into the server.
 */
#include "tests/support/fake_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace varnel_test {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Drops one leading slash and keeps empty segments: "/a/b" gives a, b; "/a/" gives a and an empty
// one; "/" gives a single empty one. The result is never empty.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    if (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    while (true) {
        const auto slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments) {
    if (pattern.size() != segments.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != "*" && pattern[i] != segments[i]) {
            return false;
        }
    }
    return true;
}

// Beyond the parser's default of 1 MiB, so that a test can send a body large enough to change how a client
// sends it.
constexpr std::uint64_t request_body_limit = 16 * 1024 * 1024;

std::string reason(int status) {
    const auto text = http::obsolete_reason(static_cast<http::status>(status));
    return text.empty() ? "Status" : std::string(text);
}

} // namespace

std::vector<std::string> RecordedRequest::segments() const {
    return split_path(path);
}

Reply Reply::json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.pieces.push_back({{}, std::move(body)});
    return reply;
}

Reply Reply::text(int status, std::string body) {
    Reply reply = json(status, std::move(body));
    reply.content_type = "text/plain; charset=utf-8";
    return reply;
}

Reply Reply::event_stream() {
    Reply reply;
    reply.content_type = "text/event-stream";
    return reply;
}

Reply Reply::redirect(int status, std::string location) {
    Reply reply = text(status, "moved");
    reply.headers.emplace_back("location", std::move(location));
    return reply;
}

Reply& Reply::then(std::string bytes) {
    pieces.push_back({{}, std::move(bytes)});
    return *this;
}

Reply& Reply::pause(std::chrono::milliseconds how_long) {
    // A piece with no bytes: write() only sleeps for it, so it delays whatever was added after it.
    pieces.push_back({how_long, {}});
    return *this;
}

// `ready` is polled from the connection's thread, so it must be safe to call there. When `limit`
// passes first, the reply goes on all the same.
Reply& Reply::wait_until(std::function<bool()> ready, std::chrono::milliseconds limit) {
    pieces.push_back({{}, {}, std::move(ready), limit});
    return *this;
}

Reply& Reply::delay_head(std::chrono::milliseconds how_long) {
    head_delay = how_long;
    return *this;
}

Reply& Reply::keep_open() {
    hold_open = true;
    return *this;
}

struct FakeHttp::Impl {
    struct Route {
        std::string method;
        std::vector<std::string> pattern;
        Handler handler;
    };

    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::vector<Route> routes;
    std::vector<RecordedRequest> log;
    std::set<int> open_sockets; // shut down at the end, so that blocked reads return
    std::vector<std::jthread> connections;
    std::jthread accepting;

    // Waits for `how_long` unless the server stops first; false when it stopped.
    bool sleep(std::chrono::milliseconds how_long) {
        std::unique_lock lock(mutex);
        // New requests notify `changed` as well; the predicate looks only at `stopping`, so they
        // do not cut the sleep short.
        return !changed.wait_for(lock, how_long, [&] { return stopping; });
    }

    std::optional<Handler> handler_for(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        const auto segments = request.segments();
        // Searched from the newest route back, so a later route replaces an earlier one for the
        // requests both match. The handler is returned as a copy and runs after the lock is
        // released.
        for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
            if (route->method == request.method && matches(route->pattern, segments)) {
                return route->handler;
            }
        }
        return std::nullopt;
    }

    void accept_loop() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    return;
                }
            }
            pollfd wanted{acceptor.native_handle(), POLLIN, 0};
            // The short timeout lets the loop look at `stopping` about every 50 ms; a plain
            // blocking accept could keep the destructor waiting for a client that never comes.
            if (::poll(&wanted, 1, 50) <= 0) {
                continue;
            }
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor.accept(*socket, ec);
            if (ec) {
                continue;
            }
            std::lock_guard lock(mutex);
            // Checked again under the lock that also covers the two insertions. Either the
            // destructor finds this socket in open_sockets and shuts it down, or the stop came
            // first and no thread is started.
            if (stopping) {
                return;
            }
            open_sockets.insert(socket->native_handle());
            connections.emplace_back([this, socket] { serve(*socket); });
        }
    }

    void serve(tcp::socket& socket) {
        exchange(socket);
        // The descriptor leaves the set and is closed under one lock. Otherwise the destructor
        // could shut down a number that the system had already given to another socket.
        std::lock_guard lock(mutex);
        open_sockets.erase(socket.native_handle());
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    void exchange(tcp::socket& socket) {
        boost::beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(request_body_limit);
        boost::system::error_code ec;
        http::read(socket, buffer, parser, ec);
        if (ec) {
            return;
        }
        const auto& request = parser.get();
        RecordedRequest recorded;
        recorded.method = std::string(request.method_string());
        recorded.target = std::string(request.target());
        // The path is the target without its query: "/v1/models?x=1" becomes "/v1/models". With no
        // '?', find gives npos and the whole target is kept.
        recorded.path = recorded.target.substr(0, recorded.target.find('?'));
        if (const auto found = request.find(http::field::authorization); found != request.end()) {
            recorded.authorization = std::string(found->value());
        }
        if (const auto found = request.find(http::field::content_type); found != request.end()) {
            recorded.content_type = std::string(found->value());
        }
        if (const auto found = request.find(http::field::expect); found != request.end()) {
            recorded.expect = std::string(found->value());
        }
        for (const auto& field : request) {
            recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        recorded.body = request.body();
        {
            // Logged before the handler runs, so a test can wait for a request whose reply is
            // still being held back.
            std::lock_guard lock(mutex);
            log.push_back(recorded);
        }
        changed.notify_all();

        Reply reply;
        if (auto handler = handler_for(recorded)) {
            try {
                reply = (*handler)(recorded);
            } catch (const std::exception& e) {
                // An exception leaving a thread would end the whole test program, so it becomes a
                // 500 with the message as its body.
                reply = Reply::text(500, e.what());
            }
        } else {
            reply = Reply::text(404, "no such route");
        }
        write(socket, reply);
    }

    void write(tcp::socket& socket, const Reply& reply) {
        if (reply.head_delay.count() > 0 && !sleep(reply.head_delay)) {
            return;
        }
        // The body ends when the connection closes, so a stream needs no length and no chunks.
        std::string head = fmt::format("HTTP/1.1 {} {}\r\ncontent-type: {}\r\nconnection: close\r\n",
                                       reply.status, reason(reply.status), reply.content_type);
        for (const auto& [name, value] : reply.headers) {
            head += fmt::format("{}: {}\r\n", name, value);
        }
        head += "\r\n";
        boost::system::error_code ec;
        asio::write(socket, asio::buffer(head), ec);
        for (const auto& piece : reply.pieces) {
            // A failed write, usually a client that has gone, ends the reply here, and so does a
            // stop during the pause.
            if (ec || (piece.pause.count() > 0 && !sleep(piece.pause))) {
                return;
            }
            // The limit starts after the piece's own pause. The condition is tried about every 5
            // ms, and the bytes are sent once it holds or the limit has passed.
            const auto give_up = std::chrono::steady_clock::now() + piece.until_limit;
            while (piece.until && !piece.until() && std::chrono::steady_clock::now() < give_up) {
                if (!sleep(std::chrono::milliseconds(5))) {
                    return;
                }
            }
            if (!piece.bytes.empty()) {
                asio::write(socket, asio::buffer(piece.bytes), ec);
            }
        }
        if (reply.hold_open && !ec) {
            std::unique_lock lock(mutex);
            // Holds the connection until the server stops. A client that hangs up earlier is not
            // noticed, so its thread stays until then.
            changed.wait(lock, [&] { return stopping; });
        }
    }
};

FakeHttp::FakeHttp() : impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system pick a free port, which can be read back only after bind. The socket
    // is listening before the constructor returns, so a client may connect at once.
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(loopback.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(loopback);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accepting = std::jthread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeHttp::~FakeHttp() {
    {
        // Setting the flag under the mutex keeps a waiting thread from missing it between its
        // check and its wait. The shutdown wakes threads blocked on a socket, the notify those
        // that sleep or hold a reply open.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        for (const int fd : impl_->open_sockets) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    impl_->changed.notify_all();
    // Joined first, because this thread is the one that adds to `connections`; after it has ended,
    // the list can be walked without the lock.
    impl_->accepting.join();
    // No new connection starts once stopping is set, so the list no longer grows.
    for (auto& connection : impl_->connections) {
        connection.join();
    }
}

std::uint16_t FakeHttp::port() const {
    return impl_->port;
}

std::string FakeHttp::url() const {
    return fmt::format("http://127.0.0.1:{}", impl_->port);
}

void FakeHttp::route(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // Routes are added, never removed, and may be added while the server runs; a request already
    // matched keeps the handler it got.
    impl_->routes.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

void FakeHttp::route(std::string method, std::string pattern, Reply reply) {
    route(std::move(method), std::move(pattern),
          [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

std::vector<RecordedRequest> FakeHttp::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// Compares the path exactly and without its query; "*" has no special meaning here. It works on
// the copy from requests(), so moving entries out leaves the log whole.
std::vector<RecordedRequest> FakeHttp::requests_to(std::string_view method, std::string_view path) const {
    std::vector<RecordedRequest> found;
    for (auto& request : requests()) {
        if (request.method == method && request.path == path) {
            found.push_back(std::move(request));
        }
    }
    return found;
}

bool FakeHttp::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Counts all requests since the server started, not just new ones, so it returns at once when
    // enough are logged already. False means the limit passed first.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

// Each line of `data` gets its own "data: " field, since a bare line feed would end the field
// early: "a\nb" becomes two data lines. The empty line at the end completes the event.
std::string sse_event(std::string_view name, std::string_view data) {
    std::string text = fmt::format("event: {}\n", name);
    for (;;) {
        const auto end = data.find('\n');
        text += fmt::format("data: {}\n", data.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        data.remove_prefix(end + 1);
    }
    return text + "\n";
}

// Ends with a single line feed, so it does not complete an event; `text` must be one line.
std::string sse_comment(std::string_view text) {
    return fmt::format(": {}\n", text);
}

} // namespace varnel_test
