#include "server/http/server.hpp"

#include "common/process.hpp"
#include "server/http/listener.hpp"
#include "server/http/router.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace varnel_server::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// How long a closing connection keeps reading what the peer still sends, so that closing with unread input
// does not reset the connection under an answer still on its way.
constexpr std::chrono::seconds linger_time{2};

// The IMF-fixdate of the current second, made once a second per thread.
const std::string& date_text() {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local std::time_t made_at = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != made_at) {
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        text =
            fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[static_cast<std::size_t>(utc.tm_wday)],
                        utc.tm_mday, months[static_cast<std::size_t>(utc.tm_mon)], utc.tm_year + 1900,
                        utc.tm_hour, utc.tm_min, utc.tm_sec);
        made_at = now;
    }
    return text;
}

// What of a request target the router and the layers read: an origin-form target as it is, an absolute-form
// one split into its authority and its path with query.
void read_target(std::string_view target, Request& request) {
    request.path_and_query = std::string(target);
    if (!target.starts_with('/')) {
        if (auto url = boost::urls::parse_absolute_uri(target)) {
            if (url->has_authority()) {
                request.authority = std::string(url->encoded_authority());
            }
            request.path_and_query = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
            if (url->has_query()) {
                request.path_and_query += "?" + std::string(url->encoded_query());
            }
        }
    }
    const std::string_view path_and_query = request.path_and_query;
    const std::size_t question = path_and_query.find('?');
    request.path = std::string(path_and_query.substr(0, question));
    if (question != std::string_view::npos) {
        request.query = std::string(path_and_query.substr(question + 1));
    }
}

bool is_malformed_head(const error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
           ec != bhttp::error::need_more && ec != bhttp::error::header_limit;
}

// A body whose length cannot be told for sure (a transfer coding that does not end in chunked, or one beside
// a length) could be read differently by another hop: such a request is refused, not guessed at.
bool has_unreliable_length(const bhttp::request_parser<bhttp::string_body>& parser) {
    const auto& message = parser.get();
    if (message.find(bhttp::field::transfer_encoding) == message.end()) {
        return false;
    }
    return !parser.chunked() || message.find(bhttp::field::content_length) != message.end();
}

bool is_accept_hiccup(const error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

enum class Phase { idle, head, body, write, linger };

// The request as the router and the layers read it, without its body.
template <typename Message>
Request request_of(const Message& message, std::optional<asio::ip::address> peer) {
    Request request;
    request.method = std::string(message.method_string());
    read_target(message.target(), request);
    for (const auto& field : message) {
        request.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
    }
    request.peer = std::move(peer);
    return request;
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const ServerLimits& limits, std::shared_ptr<const Handler> handler)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), limits_(limits),
          handler_(std::move(handler)) {}

    asio::awaitable<void> run();

private:
    class Body;

    asio::awaitable<void> watch();
    void arm(Phase phase, std::chrono::milliseconds limit);
    void disarm();
    asio::awaitable<bool> answer(const Response& response, unsigned version, bool head_only, bool keep_alive);
    asio::awaitable<void> answer_streamed(const Response& response, unsigned version, bool head_only);
    asio::awaitable<void> refuse(bhttp::status status, unsigned version);
    // Ends the sending side, then (with `linger`) reads what the peer still sends for a moment.
    asio::awaitable<void> shut_down(bool linger);
    // Closes the socket and ends the watch; runs however the connection's task ends, a throwing handler
    // included.
    void finish();

    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    asio::steady_timer timer_;
    ServerLimits limits_;
    std::shared_ptr<const Handler> handler_;
    std::optional<asio::ip::address> peer_;

    // The one deadline of the read in progress; the watch cancels the read once it passes. Everything of a
    // connection runs on its strand, so these need no lock.
    std::optional<Clock::time_point> deadline_;
    Phase phase_ = Phase::idle;
    Phase expired_ = Phase::idle;
    bool closed_ = false;
};

class Connection::Body final : public http::Body {
public:
    Body(Connection& connection, bhttp::request_parser<bhttp::string_body>& parser)
        : connection_(connection), parser_(parser) {}

    bool failed() const { return failed_; }

    asio::awaitable<std::expected<std::string, BodyFailure>> read(std::size_t limit) override {
        if (used_) {
            co_return std::unexpected(BodyFailure::cut_short);
        }
        used_ = true;
        if (parser_.is_done()) {
            co_return std::move(parser_.get().body());
        }
        // A declared length is judged at once; a chunked body as its chunks come.
        if (const auto length = parser_.content_length(); length && *length > limit) {
            failed_ = true;
            co_return std::unexpected(BodyFailure::too_large);
        }
        parser_.body_limit(limit);
        if (const auto expect = parser_.get()[bhttp::field::expect];
            parser_.get().version() >= 11 && equals_ignoring_case(expect, "100-continue")) {
            static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(connection_.socket_, asio::buffer(go_on), use_tuple);
            if (ec) {
                failed_ = true;
                co_return std::unexpected(BodyFailure::cut_short);
            }
        }
        while (!parser_.is_done()) {
            connection_.arm(Phase::body, connection_.limits_.body_timeout);
            auto [ec, n] =
                co_await bhttp::async_read_some(connection_.socket_, connection_.buffer_, parser_, use_tuple);
            const bool stopped = connection_.expired_ == Phase::body;
            connection_.disarm();
            if (ec) {
                failed_ = true;
                if (ec == bhttp::error::body_limit) {
                    co_return std::unexpected(BodyFailure::too_large);
                }
                co_return std::unexpected(stopped ? BodyFailure::stopped : BodyFailure::cut_short);
            }
        }
        co_return std::move(parser_.get().body());
    }

private:
    Connection& connection_;
    bhttp::request_parser<bhttp::string_body>& parser_;
    bool used_ = false;
    bool failed_ = false;
};

asio::awaitable<void> Connection::watch() {
    const auto self = shared_from_this();
    while (!closed_) {
        timer_.expires_at(deadline_.value_or(Clock::time_point::max()));
        co_await timer_.async_wait(use_tuple);
        if (closed_) {
            break;
        }
        if (deadline_ && Clock::now() >= *deadline_) {
            expired_ = phase_;
            deadline_.reset();
            error_code ignored;
            socket_.cancel(ignored);
        }
    }
}

void Connection::arm(Phase phase, std::chrono::milliseconds limit) {
    const auto at = Clock::now() + limit;
    const bool sooner = !deadline_ || at < timer_.expiry();
    phase_ = phase;
    expired_ = Phase::idle;
    deadline_ = at;
    if (sooner) {
        timer_.cancel(); // the watch wakes and waits again for the new deadline
    }
}

void Connection::disarm() {
    deadline_.reset();
    phase_ = Phase::idle;
}

asio::awaitable<void> Connection::run() {
    struct Finish {
        Connection& connection;
        ~Finish() { connection.finish(); }
    } finish_at_end{*this};
    asio::co_spawn(socket_.get_executor(), watch(), asio::detached);
    error_code ec;
    if (const auto remote = socket_.remote_endpoint(ec); !ec) {
        peer_ = remote.address();
    }
    bool linger = false;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits_.read_buffer_bytes));
        parser.body_limit(boost::none); // each body extractor sets its own
        arm(Phase::head, limits_.head_timeout);
        auto [read_error, n] = co_await bhttp::async_read_header(socket_, buffer_, parser, use_tuple);
        disarm();
        if (read_error) {
            const unsigned version = parser.is_header_done() ? parser.get().version() : 11;
            if (read_error == bhttp::error::header_limit) {
                co_await refuse(bhttp::status::request_header_fields_too_large, version);
                linger = true;
            } else if (is_malformed_head(read_error)) {
                co_await refuse(bhttp::status::bad_request, version);
                linger = true;
            }
            break;
        }

        const auto& message = parser.get();
        if (has_unreliable_length(parser)) {
            co_await refuse(bhttp::status::bad_request, message.version());
            linger = true;
            break;
        }
        Request request = request_of(message, peer_);
        Body body(*this, parser);
        if (!parser.is_done()) {
            request.body = &body;
        }

        const Response response = co_await (*handler_)(request);
        if (response.stream) {
            co_await answer_streamed(response, message.version(), request.method == "HEAD");
            linger = true;
            break;
        }

        // A body left unread, or read only in part, leaves the connection at an unknown place: it ends here.
        const bool keep_alive = message.keep_alive() && parser.is_done() && !body.failed();
        const bool written =
            co_await answer(response, message.version(), request.method == "HEAD", keep_alive);
        if (!written) {
            break;
        }
        if (!keep_alive) {
            linger = true;
            break;
        }
    }
    co_await shut_down(linger);
}

asio::awaitable<bool> Connection::answer(const Response& response, unsigned version, bool head_only,
                                         bool keep_alive) {
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    for (const Header& header : response.headers) {
        out.insert(header.name, header.value);
    }
    out.set(bhttp::field::date, date_text());
    out.content_length(response.body.size());
    if (!head_only) {
        out.body() = response.body;
    }
    out.keep_alive(keep_alive);
    auto [ec, n] = co_await bhttp::async_write(socket_, out, use_tuple);
    co_return !ec;
}

// The head at once, then each piece as the stream gives it: in chunks for HTTP/1.1, up to the connection's
// end for HTTP/1.0. A piece the peer does not take within the body time-out ends the connection, so a client
// that stopped reading does not hold it for ever.
asio::awaitable<void> Connection::answer_streamed(const Response& response, unsigned version,
                                                  bool head_only) {
    bhttp::response<bhttp::empty_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    for (const Header& header : response.headers) {
        out.insert(header.name, header.value);
    }
    out.set(bhttp::field::date, date_text());
    const bool chunked = version >= 11;
    out.chunked(chunked);
    out.keep_alive(false);
    bhttp::response_serializer<bhttp::empty_body> serializer(out);
    if (auto [ec, n] = co_await bhttp::async_write_header(socket_, serializer, use_tuple); ec || head_only) {
        co_return;
    }
    for (;;) {
        const std::optional<std::string> piece = co_await response.stream->next();
        if (!piece) {
            break;
        }
        if (piece->empty()) {
            continue; // an empty chunk would end the body
        }
        arm(Phase::write, limits_.body_timeout);
        auto [ec, n] =
            chunked ? co_await asio::async_write(socket_, bhttp::make_chunk(asio::buffer(*piece)), use_tuple)
                    : co_await asio::async_write(socket_, asio::buffer(*piece), use_tuple);
        disarm();
        if (ec) {
            co_return;
        }
    }
    if (chunked) {
        co_await asio::async_write(socket_, bhttp::make_chunk_last(), use_tuple);
    }
}

asio::awaitable<void> Connection::refuse(bhttp::status status, unsigned version) {
    bhttp::response<bhttp::empty_body> out{status, version};
    out.set(bhttp::field::date, date_text());
    out.content_length(0);
    out.keep_alive(false);
    co_await bhttp::async_write(socket_, out, use_tuple);
}

asio::awaitable<void> Connection::shut_down(bool linger) {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (linger) {
        arm(Phase::linger, std::chrono::duration_cast<std::chrono::milliseconds>(linger_time));
        std::array<char, 4096> scratch{};
        for (;;) {
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), use_tuple);
            if (ec) {
                break;
            }
        }
        disarm();
    }
}

void Connection::finish() {
    closed_ = true;
    error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
}

} // namespace

asio::awaitable<void> serve_with(tcp::acceptor listener, ServerLimits limits, Handler handler) {
    const auto shared_handler = std::make_shared<const Handler>(std::move(handler));
    asio::steady_timer pause(listener.get_executor());
    for (;;) {
        auto [ec, socket] =
            co_await listener.async_accept(asio::make_strand(listener.get_executor()), use_tuple);
        if (ec) {
            if (is_accept_hiccup(ec)) {
                continue;
            }
            varnel::log::error("http", "accepting a connection failed: {}", ec.message());
            pause.expires_after(std::chrono::seconds(1));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        if (!varnel::process::set_close_on_exec(socket.native_handle())) {
            varnel::log::error("http", "close-on-exec on a connection: {}", std::strerror(errno));
            continue;
        }
        error_code nodelay_error;
        socket.set_option(tcp::no_delay(true), nodelay_error);
        if (nodelay_error) {
            error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            varnel::log::error("http", "TCP_NODELAY on a connection from {}: {}", address_text(remote),
                               nodelay_error.message());
        }
        auto executor = socket.get_executor();
        auto connection = std::make_shared<Connection>(std::move(socket), limits, shared_handler);
        asio::co_spawn(
            executor, [connection]() { return connection->run(); },
            [](std::exception_ptr panic) {
                // A connection's end, however it came, ends only that connection; an exception is said.
                if (panic) {
                    varnel::log::error("http", "a connection stopped unexpectedly: {}",
                                       varnel::log::exception_text(panic));
                }
            });
    }
}

asio::awaitable<void> serve(tcp::acceptor listener, ServerLimits limits, std::shared_ptr<const App> app) {
    co_await serve_with(std::move(listener), limits, router(std::move(app)));
}

} // namespace varnel_server::http
