#include "server/http/server.hpp"

#include "common/process.hpp"
#include "server/http/router.hpp"
#include "server/listener.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <sys/resource.h>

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

// The one path a connection over the cap is still served: a monitor must tell a full server from a dead one.
constexpr std::string_view always_served_path = "/health";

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

// The transfer codings a request names, in order, over all its Transfer-Encoding fields.
std::vector<std::string_view> transfer_codings(const bhttp::request_parser<bhttp::string_body>& parser) {
    std::vector<std::string_view> codings;
    const auto [first, last] = parser.get().equal_range(bhttp::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        std::string_view list(field->value().data(), field->value().size());
        while (!list.empty()) {
            const std::size_t comma = std::min(list.find(','), list.size());
            std::string_view coding = list.substr(0, comma);
            list.remove_prefix(std::min(comma + 1, list.size()));
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
                coding.remove_prefix(1);
            }
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
                coding.remove_suffix(1);
            }
            if (!coding.empty()) {
                codings.push_back(coding);
            }
        }
    }
    return codings;
}

// Why a head that parsed is refused all the same, if it is. HTTP/1.1 names its host exactly once. A body
// whose length cannot be told for sure (a transfer coding that does not end in chunked, or one beside a
// length) could be read differently by another hop, and a coding before the chunked one would have to be
// decoded, which this server does not do: such bodies are refused, never used as they came.
std::optional<bhttp::status> refusal_of(const bhttp::request_parser<bhttp::string_body>& parser) {
    const auto& message = parser.get();
    if (message.version() >= 11 && message.count(bhttp::field::host) != 1) {
        return bhttp::status::bad_request;
    }
    if (message.find(bhttp::field::transfer_encoding) == message.end()) {
        return std::nullopt;
    }
    if (!parser.chunked() || message.find(bhttp::field::content_length) != message.end()) {
        return bhttp::status::bad_request;
    }
    const auto codings = transfer_codings(parser);
    const auto chunked = std::ranges::count_if(
        codings, [](std::string_view coding) { return equals_ignoring_case(coding, "chunked"); });
    if (chunked != 1) {
        return bhttp::status::bad_request;
    }
    if (codings.size() > 1) {
        return bhttp::status::not_implemented;
    }
    return std::nullopt;
}

bool is_accept_hiccup(const error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted;
}

enum class Phase { idle, head, body, body_rate, write, linger };

// The piece's bytes, part after part, never more than `left` of them (the length an answer said); `left`
// goes down by what they hold.
std::vector<asio::const_buffer> buffers_within(const BodyPiece& piece, std::uint64_t& left) {
    std::vector<asio::const_buffer> buffers;
    for (const std::string_view part : piece.parts()) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, part.size()));
        if (size > 0) {
            buffers.emplace_back(part.data(), size);
        }
        left -= size;
    }
    return buffers;
}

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

// Counts one open connection for as long as it lives.
class Counted {
public:
    explicit Counted(std::shared_ptr<std::atomic<std::size_t>> open) : open_(std::move(open)) {
        open_->fetch_add(1, std::memory_order_relaxed);
    }
    ~Counted() { open_->fetch_sub(1, std::memory_order_relaxed); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    std::shared_ptr<std::atomic<std::size_t>> open_;
};

// Whether a connection came within the cap, or in the reserve beyond it.
enum class Standing { within_cap, over_cap };

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, const ServerLimits& limits, std::shared_ptr<const Handler> handler,
               std::shared_ptr<std::atomic<std::size_t>> open, Standing standing)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), limits_(limits),
          handler_(std::move(handler)), counted_(std::move(open)), standing_(standing) {}

    asio::awaitable<void> run();

private:
    class Body;

    asio::awaitable<void> watch();
    void arm(Phase phase, std::chrono::milliseconds limit);
    void arm_until(Phase phase, Clock::time_point at);
    void disarm();
    // Runs one write (`start` begins it) within the write time-out; false when it failed or timed out.
    template <typename Start> asio::awaitable<bool> timed_write(Start start);
    // Writes what the socket (non-blocking) takes at once, without a wait or a handler of its own, and the
    // rest, if any, as a timed write. The feed writes each event to every subscriber: most of them go out
    // here.
    template <typename Buffers> asio::awaitable<bool> write_piece(const Buffers& buffers);
    asio::awaitable<Response> handle(Request& request);
    asio::awaitable<bool> answer(const Response& response, unsigned version, bool head_only, bool keep_alive);
    // Whether the connection may take another request after the answer.
    asio::awaitable<bool> answer_streamed(const Response& response, unsigned version, bool head_only,
                                          bool keep_alive);
    asio::awaitable<void> refuse(bhttp::status status, unsigned version);
    // Ends the sending side, then (with `linger`) reads what the peer still sends for a moment.
    asio::awaitable<void> shut_down(bool linger);
    // Ends a streamed answer at once, whatever it is writing; on the connection's strand.
    void drop();
    // Closes the socket and ends the watch; runs however the connection's task ends, a throwing handler
    // included.
    void finish();

    tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    asio::steady_timer timer_;
    ServerLimits limits_;
    std::shared_ptr<const Handler> handler_;
    Counted counted_;
    Standing standing_;
    std::optional<asio::ip::address> peer_;

    // The one deadline of the read in progress; the watch cancels the read once it passes. Everything of a
    // connection runs on its strand, so these need no lock.
    std::optional<Clock::time_point> deadline_;
    Phase phase_ = Phase::idle;
    Phase expired_ = Phase::idle;
    bool closed_ = false;
    // A peer that did not take an answer in time is reset rather than closed: the kernel would otherwise go
    // on holding what it did not take.
    bool reset_ = false;
    bool dropped_ = false; // the streamed answer's source gave up on the peer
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
            auto& socket = connection_.socket_;
            const auto write = [&socket] {
                return asio::async_write(socket, asio::buffer(go_on), use_tuple);
            };
            if (!co_await connection_.timed_write(write)) {
                failed_ = true;
                co_return std::unexpected(BodyFailure::cut_short);
            }
        }
        const ServerLimits& limits = connection_.limits_;
        // A buffer grown only by the reads takes a body 512 bytes a read, each one a pass through the
        // runtime: an audio chunk's 16000 bytes took 32. Room for a whole read buffer takes it in one or two.
        connection_.buffer_.reserve(limits.read_buffer_bytes);
        const auto started = Clock::now();
        std::uint64_t received = 0;
        while (!parser_.is_done()) {
            // The pause allowed, or the time by which the minimum rate wants the next byte, whichever is
            // sooner.
            const auto pause_due = Clock::now() + limits.body_timeout;
            const auto rate_due =
                limits.body_min_bytes_per_second == 0
                    ? Clock::time_point::max()
                    : started + limits.body_rate_grace +
                          std::chrono::milliseconds(received * 1000 / limits.body_min_bytes_per_second);
            if (rate_due < pause_due) {
                connection_.arm_until(Phase::body_rate, rate_due);
            } else {
                connection_.arm_until(Phase::body, pause_due);
            }
            auto [ec, n] =
                co_await bhttp::async_read_some(connection_.socket_, connection_.buffer_, parser_, use_tuple);
            const Phase expired = connection_.expired_;
            connection_.disarm();
            received += n;
            if (ec) {
                failed_ = true;
                if (ec == bhttp::error::body_limit) {
                    co_return std::unexpected(BodyFailure::too_large);
                }
                if (expired == Phase::body_rate) {
                    co_return std::unexpected(BodyFailure::too_slow);
                }
                co_return std::unexpected(expired == Phase::body ? BodyFailure::stopped
                                                                 : BodyFailure::cut_short);
            }
        }
        // An idle connection keeps no more than the bytes it holds.
        connection_.buffer_.shrink_to_fit();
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
    arm_until(phase, Clock::now() + limit);
}

// The watch wakes at the timer's expiry and waits again for a deadline set meanwhile, so a deadline later
// than the expiry leaves the timer as it is: a connection that writes piece after piece does not cancel and
// re-arm its timer for each one.
void Connection::arm_until(Phase phase, Clock::time_point at) {
    const bool sooner = at < timer_.expiry();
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

template <typename Buffers> asio::awaitable<bool> Connection::write_piece(const Buffers& buffers) {
    error_code ec;
    const std::size_t taken = socket_.write_some(buffers, ec);
    if (!ec && taken == asio::buffer_size(buffers)) {
        co_return true;
    }
    if (ec && ec != asio::error::would_block) {
        co_return false;
    }
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(taken);
    auto& socket = socket_;
    const auto write = [&socket, &rest] { return asio::async_write(socket, rest, use_tuple); };
    co_return co_await timed_write(write);
}

template <typename Start> asio::awaitable<bool> Connection::timed_write(Start start) {
    arm(Phase::write, limits_.write_timeout);
    auto [ec, n] = co_await start();
    const bool expired = expired_ == Phase::write;
    disarm();
    if (expired) {
        reset_ = true;
    }
    co_return !ec;
}

// Within the cap every request goes to the handler; over it only the health check does, and the rest are
// told the server is full.
asio::awaitable<Response> Connection::handle(Request& request) {
    if (standing_ == Standing::over_cap && request.path != always_served_path) {
        co_return Response::json(503, R"({"error":"the server has too many connections open"})");
    }
    co_return co_await (*handler_)(request);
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
        if (const auto refusal = refusal_of(parser)) {
            co_await refuse(*refusal, message.version());
            linger = true;
            break;
        }
        Request request = request_of(message, peer_);
        Body body(*this, parser);
        if (!parser.is_done()) {
            request.body = &body;
        }

        const Response response = co_await handle(request);
        // A body left unread, or read only in part, leaves the connection at an unknown place: it ends here.
        // A connection over the cap serves one request.
        const bool keep_alive =
            message.keep_alive() && parser.is_done() && !body.failed() && standing_ == Standing::within_cap;
        const bool head_only = request.method == "HEAD";
        bool go_on = false;
        if (response.stream) {
            go_on = co_await answer_streamed(response, message.version(), head_only, keep_alive);
        } else {
            go_on = co_await answer(response, message.version(), head_only, keep_alive);
        }
        if (!go_on) {
            linger = !reset_;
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
    auto& socket = socket_;
    const auto write = [&socket, &out] { return bhttp::async_write(socket, out, use_tuple); };
    co_return co_await timed_write(write) && keep_alive;
}

// The head at once, then each piece as the stream gives it. A stream of known length goes out with that
// length, and the connection may go on after it; any other in chunks for HTTP/1.1, up to the connection's end
// for HTTP/1.0. Every write has the write time-out, so a client that stopped reading does not hold the
// connection for ever.
asio::awaitable<bool> Connection::answer_streamed(const Response& response, unsigned version, bool head_only,
                                                  bool keep_alive) {
    const std::optional<std::uint64_t> length = response.stream->length();
    bhttp::response<bhttp::empty_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    for (const Header& header : response.headers) {
        out.insert(header.name, header.value);
    }
    out.set(bhttp::field::date, date_text());
    const bool chunked = !length && version >= 11;
    if (length) {
        out.content_length(*length);
    } else {
        out.chunked(chunked);
    }
    const bool sized_keep_alive = length && keep_alive;
    out.keep_alive(sized_keep_alive);
    bhttp::response_serializer<bhttp::empty_body> serializer(out);
    auto& socket = socket_;
    const auto write_head = [&socket, &serializer] {
        return bhttp::async_write_header(socket, serializer, use_tuple);
    };
    if (!co_await timed_write(write_head)) {
        co_return false;
    }
    if (head_only) {
        co_return sized_keep_alive;
    }
    response.stream->started([connection = weak_from_this()] {
        if (const auto self = connection.lock()) {
            asio::post(self->socket_.get_executor(), [self] { self->drop(); });
        }
    });
    error_code ec;
    socket.non_blocking(true, ec); // a piece goes out at once when the socket takes it, see write_piece
    if (ec) {
        co_return false;
    }
    std::uint64_t left = length.value_or(std::numeric_limits<std::uint64_t>::max());
    while (left > 0) {
        const std::optional<BodyPiece> piece = co_await response.stream->next();
        if (!piece || dropped_) {
            break;
        }
        const std::vector<asio::const_buffer> bytes = buffers_within(*piece, left);
        if (bytes.empty()) {
            continue; // an empty chunk would end the body
        }
        const bool written =
            chunked ? co_await write_piece(bhttp::make_chunk(bytes)) : co_await write_piece(bytes);
        if (!written) {
            co_return false;
        }
    }
    if (length) {
        // A stream that ended short of its length leaves the peer waiting for the rest: only the
        // connection's end tells it.
        co_return left == 0 && sized_keep_alive;
    }
    if (chunked && !dropped_) {
        const auto write_last = [&socket] {
            return asio::async_write(socket, bhttp::make_chunk_last(), use_tuple);
        };
        co_await timed_write(write_last);
    }
    co_return false;
}

void Connection::drop() {
    dropped_ = true;
    error_code ignored;
    socket_.cancel(ignored); // a piece on its way ends now, not at its write time-out
}

asio::awaitable<void> Connection::refuse(bhttp::status status, unsigned version) {
    bhttp::response<bhttp::empty_body> out{status, version};
    out.set(bhttp::field::date, date_text());
    out.content_length(0);
    out.keep_alive(false);
    auto& socket = socket_;
    const auto write = [&socket, &out] { return bhttp::async_write(socket, out, use_tuple); };
    co_await timed_write(write);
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
    if (reset_) {
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    socket_.close(ignored);
    timer_.cancel();
}

// Descriptors kept for everything but connections: the store, audio files, the helpers' pipes, the listener.
constexpr rlim_t descriptors_besides_connections = 512;

// Raises the soft open-file limit so that the connections (the cap and its reserve) fit beside the server's
// other descriptors; where the hard limit does not allow that, the cap comes down to what fits.
std::size_t fit_to_descriptors(std::size_t cap) {
    const rlim_t wanted = cap + over_cap_reserve + descriptors_besides_connections;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return cap;
    }
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    if (limit.rlim_cur >= wanted) {
        return cap;
    }
    const rlim_t room = limit.rlim_cur / 2;
    const auto fitted = static_cast<std::size_t>(std::max<rlim_t>(room, 1));
    varnel::log::warn("http", "the open-file limit of {} leaves room for {} connections at once",
                      limit.rlim_cur, fitted);
    return fitted;
}

} // namespace

asio::awaitable<void> serve_with(tcp::acceptor listener, ServerLimits limits, Handler handler) {
    const auto shared_handler = std::make_shared<const Handler>(std::move(handler));
    const auto open = std::make_shared<std::atomic<std::size_t>>(0);
    bool full_said = false;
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
        const std::size_t open_now = open->load(std::memory_order_relaxed);
        if (open_now >= limits.max_connections + over_cap_reserve) {
            continue; // the socket closes as it goes
        }
        const Standing standing =
            open_now < limits.max_connections ? Standing::within_cap : Standing::over_cap;
        if (standing == Standing::over_cap && !full_said) {
            varnel::log::warn("http",
                              "{} connections are open, the most served at once: new ones are answered 503",
                              limits.max_connections);
        }
        full_said = standing == Standing::over_cap;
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
        auto connection =
            std::make_shared<Connection>(std::move(socket), limits, shared_handler, open, standing);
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
    limits.max_connections = fit_to_descriptors(limits.max_connections);
    co_await serve_with(std::move(listener), limits, router(std::move(app)));
}

} // namespace varnel_server::http
