#include "server/http/server.hpp"

#include "server/http/router.hpp"
#include "serving/accept_connections.hpp"
#include "serving/request_body.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <ctime>
#include <fmt/format.h>
#include <limits>
#include <sys/resource.h>

namespace varnel_server::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using varnel_serving::Channel;
using varnel_serving::Clock;
using varnel_serving::Standing;
using varnel_serving::use_tuple;

// How long a closing connection keeps reading what the peer still sends, so that closing with unread input
// does not reset the connection under an answer still on its way.
constexpr std::chrono::milliseconds linger_time = std::chrono::seconds(2);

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
void read_target(std::string_view target, api::Request& request) {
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

// The transfer codings a request names, in order, over all its Transfer-Encoding fields.
std::vector<std::string_view> transfer_codings(const varnel_serving::RequestParser& parser) {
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
std::optional<bhttp::status> refusal_of(const varnel_serving::RequestParser& parser) {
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
        codings, [](std::string_view coding) { return api::equals_ignoring_case(coding, "chunked"); });
    if (chunked != 1) {
        return bhttp::status::bad_request;
    }
    if (codings.size() > 1) {
        return bhttp::status::not_implemented;
    }
    return std::nullopt;
}

// The piece's bytes, part after part, never more than `left` of them (the length an answer said); `left`
// goes down by what they hold.
std::vector<asio::const_buffer> buffers_within(const api::BodyPiece& piece, std::uint64_t& left) {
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
api::Request request_of(const Message& message, std::optional<asio::ip::address> peer) {
    api::Request request;
    request.method = std::string(message.method_string());
    read_target(message.target(), request);
    for (const auto& field : message) {
        request.headers.push_back(api::Header{std::string(field.name_string()), std::string(field.value())});
    }
    request.peer = std::move(peer);
    return request;
}

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<Channel> channel, const ServerLimits& limits,
               std::shared_ptr<const api::Handler> handler, varnel_serving::Place place)
        : channel_(std::move(channel)), limits_(limits), handler_(std::move(handler)),
          place_(std::move(place)) {}

    asio::awaitable<void> run();

private:
    class Body;

    varnel_serving::HeadLimits head_limits() const;
    // Runs one write (`start` begins it) within the write time-out; false when it failed or timed out.
    template <typename Start> asio::awaitable<bool> timed_write(Start start);
    template <typename Buffers> asio::awaitable<bool> write_piece(const Buffers& buffers);
    asio::awaitable<api::Response> handle(api::Request& request);
    asio::awaitable<bool> answer(const api::Response& response, unsigned version, bool head_only,
                                 bool keep_alive);
    // Whether the connection may take another request after the answer.
    asio::awaitable<bool> answer_streamed(const api::Response& response, unsigned version, bool head_only,
                                          bool keep_alive);
    asio::awaitable<void> refuse(bhttp::status status, unsigned version);
    // Ends a streamed answer at once, whatever it is writing; on the connection's strand.
    void drop();

    // Everything of a connection runs on its channel's strand, so its members need no lock.
    std::shared_ptr<Channel> channel_;
    boost::beast::flat_buffer buffer_;
    ServerLimits limits_;
    std::shared_ptr<const api::Handler> handler_;
    varnel_serving::Place place_;
    std::optional<asio::ip::address> peer_;
    bool dropped_ = false; // the streamed answer's source gave up on the peer
};

class Connection::Body final : public api::Body {
public:
    Body(Connection& connection, varnel_serving::RequestParser& parser)
        : connection_(connection), parser_(parser) {}

    bool failed() const { return failed_; }

    asio::awaitable<std::expected<std::string, api::BodyFailure>> read(std::size_t limit) override {
        if (used_) {
            co_return std::unexpected(api::BodyFailure::cut_short);
        }
        used_ = true;
        if (parser_.is_done()) {
            co_return std::move(parser_.get().body());
        }
        // A declared length is judged at once; a chunked body as its chunks come.
        if (const auto length = parser_.content_length(); length && *length > limit) {
            failed_ = true;
            co_return std::unexpected(api::BodyFailure::too_large);
        }
        if (!co_await go_on_if_expected()) {
            failed_ = true;
            co_return std::unexpected(api::BodyFailure::cut_short);
        }
        const ServerLimits& limits = connection_.limits_;
        // A buffer grown only by the reads takes a body 512 bytes a read, each one a pass through the
        // runtime: an audio chunk's 16000 bytes took 32. Room for a whole read buffer takes it in one or two.
        connection_.buffer_.reserve(limits.read_buffer_bytes);
        const auto outcome =
            co_await varnel_serving::read_body(*connection_.channel_, connection_.buffer_, parser_,
                                               {.max_bytes = limit,
                                                .until = std::nullopt,
                                                .pause = limits.body_timeout,
                                                .min_bytes_per_second = limits.body_min_bytes_per_second,
                                                .rate_grace = limits.body_rate_grace,
                                                .read_size = limits.read_buffer_bytes});
        if (outcome != varnel_serving::BodyOutcome::whole) {
            failed_ = true;
            co_return std::unexpected(failure_of(outcome));
        }
        // An idle connection keeps no more than the bytes it holds.
        connection_.buffer_.shrink_to_fit();
        co_return std::move(parser_.get().body());
    }

private:
    static api::BodyFailure failure_of(varnel_serving::BodyOutcome outcome) {
        switch (outcome) {
        case varnel_serving::BodyOutcome::too_large:
            return api::BodyFailure::too_large;
        case varnel_serving::BodyOutcome::stopped:
            return api::BodyFailure::stopped;
        case varnel_serving::BodyOutcome::too_slow:
            return api::BodyFailure::too_slow;
        default:
            return api::BodyFailure::cut_short;
        }
    }

    // Tells a client that waits for it before sending its body to go on; false when that failed.
    asio::awaitable<bool> go_on_if_expected() {
        const auto expect = parser_.get()[bhttp::field::expect];
        if (parser_.get().version() < 11 || !api::equals_ignoring_case(expect, "100-continue")) {
            co_return true;
        }
        static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        co_return co_await connection_.write_piece(asio::buffer(go_on));
    }

    Connection& connection_;
    varnel_serving::RequestParser& parser_;
    bool used_ = false;
    bool failed_ = false;
};

varnel_serving::HeadLimits Connection::head_limits() const {
    // One deadline for the whole wait, from the end of the last answer: an idle kept-alive connection and a
    // head that dribbles in are held alike. The server counts no header fields: the size bounds them.
    return {.max_bytes = limits_.read_buffer_bytes,
            .max_fields = std::numeric_limits<std::size_t>::max(),
            .idle = limits_.head_timeout,
            .whole = limits_.head_timeout,
            .counted = varnel_serving::HeadClock::from_start,
            .read_size = limits_.read_buffer_bytes};
}

template <typename Buffers> asio::awaitable<bool> Connection::write_piece(const Buffers& buffers) {
    const varnel_serving::Written written = co_await channel_->write(buffers, limits_.write_timeout);
    if (written == varnel_serving::Written::timed_out) {
        channel_->reset_when_closed();
    }
    co_return written == varnel_serving::Written::whole;
}

template <typename Start> asio::awaitable<bool> Connection::timed_write(Start start) {
    const auto [result, timed_out] = co_await channel_->within(Clock::now() + limits_.write_timeout, start);
    if (timed_out) {
        channel_->reset_when_closed();
    }
    co_return !std::get<0>(result);
}

// Within the cap every request goes to the handler; over it only the health check does, and the rest are
// told the server is full.
asio::awaitable<api::Response> Connection::handle(api::Request& request) {
    if (place_.standing() == Standing::over_cap && request.path != always_served_path) {
        co_return api::Response::json(503, R"({"error":"the server has too many connections open"})");
    }
    co_return co_await (*handler_)(request);
}

asio::awaitable<void> Connection::run() {
    // Closes the socket and ends the watch however the connection's task ends, a throwing handler included.
    struct Finish {
        Channel& channel;
        ~Finish() { channel.close(); }
    } finish_at_end{*channel_};
    peer_ = channel_->peer();
    bool linger = false;
    for (;;) {
        varnel_serving::RequestParser parser;
        const varnel_serving::Head head =
            co_await varnel_serving::read_head(*channel_, buffer_, parser, head_limits());
        if (head.outcome != varnel_serving::HeadOutcome::whole) {
            const unsigned version = parser.is_header_done() ? parser.get().version() : 11;
            if (head.outcome == varnel_serving::HeadOutcome::too_large) {
                co_await refuse(bhttp::status::request_header_fields_too_large, version);
                linger = true;
            } else if (head.outcome == varnel_serving::HeadOutcome::malformed) {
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
        api::Request request = request_of(message, peer_);
        Body body(*this, parser);
        if (!parser.is_done()) {
            request.body = &body;
        }

        const api::Response response = co_await handle(request);
        // A body left unread, or read only in part, leaves the connection at an unknown place: it ends here.
        // A connection over the cap serves one request.
        const bool keep_alive = message.keep_alive() && parser.is_done() && !body.failed() &&
                                place_.standing() == Standing::within_cap;
        const bool head_only = request.method == "HEAD";
        bool go_on = false;
        if (response.stream) {
            go_on = co_await answer_streamed(response, message.version(), head_only, keep_alive);
        } else {
            go_on = co_await answer(response, message.version(), head_only, keep_alive);
        }
        if (!go_on) {
            linger = !channel_->resets_when_closed();
            break;
        }
    }
    co_await channel_->close_after(linger ? linger_time : std::chrono::milliseconds::zero());
}

asio::awaitable<bool> Connection::answer(const api::Response& response, unsigned version, bool head_only,
                                         bool keep_alive) {
    bhttp::response<bhttp::string_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    for (const api::Header& header : response.headers) {
        out.insert(header.name, header.value);
    }
    out.set(bhttp::field::date, date_text());
    out.content_length(response.body.size());
    if (!head_only) {
        out.body() = response.body;
    }
    out.keep_alive(keep_alive);
    auto& socket = channel_->socket();
    const auto write = [&socket, &out] { return bhttp::async_write(socket, out, use_tuple); };
    co_return co_await timed_write(write) && keep_alive;
}

// The head at once, then each piece as the stream gives it. A stream of known length goes out with that
// length, and the connection may go on after it; any other in chunks for HTTP/1.1, up to the connection's end
// for HTTP/1.0. Every write has the write time-out, so a client that stopped reading does not hold the
// connection for ever.
asio::awaitable<bool> Connection::answer_streamed(const api::Response& response, unsigned version,
                                                  bool head_only, bool keep_alive) {
    const std::optional<std::uint64_t> length = response.stream->length();
    bhttp::response<bhttp::empty_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(response.status));
    for (const api::Header& header : response.headers) {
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
    auto& socket = channel_->socket();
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
            asio::post(self->channel_->executor(), [self] { self->drop(); });
        }
    });
    std::uint64_t left = length.value_or(std::numeric_limits<std::uint64_t>::max());
    while (left > 0) {
        const std::optional<api::BodyPiece> piece = co_await response.stream->next();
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
        co_await write_piece(bhttp::make_chunk_last());
    }
    co_return false;
}

void Connection::drop() {
    dropped_ = true;
    channel_->cancel(); // a piece on its way ends now, not at its write time-out
}

asio::awaitable<void> Connection::refuse(bhttp::status status, unsigned version) {
    bhttp::response<bhttp::empty_body> out{status, version};
    out.set(bhttp::field::date, date_text());
    out.content_length(0);
    out.keep_alive(false);
    auto& socket = channel_->socket();
    const auto write = [&socket, &out] { return bhttp::async_write(socket, out, use_tuple); };
    co_await timed_write(write);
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

asio::awaitable<void> serve_with(tcp::acceptor listener, ServerLimits limits, api::Handler handler) {
    const auto shared_handler = std::make_shared<const api::Handler>(std::move(handler));
    bool full_said = false;
    const auto on_accepted = [&limits, &shared_handler, &full_said](tcp::socket socket,
                                                                    varnel_serving::Place place) {
        const bool over = place.standing() == Standing::over_cap;
        if (over && !full_said) {
            varnel::log::warn("http",
                              "{} connections are open, the most served at once: new ones are answered 503",
                              limits.max_connections);
        }
        full_said = over;
        auto channel = Channel::open(std::move(socket));
        const auto executor = channel->executor();
        auto connection =
            std::make_shared<Connection>(std::move(channel), limits, shared_handler, std::move(place));
        asio::co_spawn(
            executor, [connection]() { return connection->run(); },
            [](std::exception_ptr panic) {
                // A connection's end, however it came, ends only that connection; an exception is said.
                if (panic) {
                    varnel::log::error("http", "a connection stopped unexpectedly: {}",
                                       varnel::log::exception_text(panic));
                }
            });
    };
    co_await varnel_serving::accept_connections(listener, listener.get_executor(),
                                                {.cap = limits.max_connections,
                                                 .reserve = over_cap_reserve,
                                                 .pause_after_error = std::chrono::seconds(1),
                                                 .log_as = "http"},
                                                on_accepted);
}

asio::awaitable<void> serve(tcp::acceptor listener, ServerLimits limits,
                            std::shared_ptr<const api::App> app) {
    limits.max_connections = fit_to_descriptors(limits.max_connections);
    co_await serve_with(std::move(listener), limits, router(std::move(app)));
}

} // namespace varnel_server::http
