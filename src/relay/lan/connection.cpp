// The reading side of a home-network connection: each request's head and body through Beast's parser, held
// to the listener's limits, then served (serve.cpp). Beast stays in this file.

#include "common/text.hpp"
#include "relay/lan/answer.hpp"
#include "relay/lan/context.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <variant>

namespace varnel_desktop::relay::lan {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using error_code = boost::system::error_code;

// Read from the socket at most this much at a time.
constexpr std::size_t read_size = 8'192;

std::string header_value(beast::string_view value) {
    return std::string(varnel::text::trim(varnel::text::from_bytes_lossy({value.data(), value.size()})));
}

// Keeps what the listener reads of a request and counts its header fields as they are parsed: past 32 the
// request is refused once its head is whole.
class RequestParser final : public http::basic_parser<true> {
public:
    Request request;
    int version = 0;
    std::size_t fields = 0;
    bool transfer_encoding = false;
    std::optional<std::string> connection;
    std::size_t head_size = 0; // bytes of the head, once it is whole

private:
    static void first(std::optional<std::string>& into, beast::string_view value) {
        if (!into) {
            into = header_value(value);
        }
    }

    void on_request_impl(http::verb /*method*/, beast::string_view method, beast::string_view target, int v,
                         error_code& /*ec*/) override {
        request.method.assign(method.data(), method.size());
        request.path.assign(target.data(), target.size());
        version = v;
    }
    void on_response_impl(int /*code*/, beast::string_view /*reason*/, int /*version*/,
                          error_code& /*ec*/) override {}
    void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                       error_code& /*ec*/) override {
        ++fields;
        if (name == http::field::transfer_encoding) {
            transfer_encoding = true;
        } else if (name == http::field::connection) {
            first(connection, value);
        } else if (beast::iequals(name_string, "x-varnel-device")) {
            first(request.device, value);
        } else if (beast::iequals(name_string, "x-pairing-secret")) {
            first(request.pairing_secret, value);
        }
    }
    void on_header_impl(error_code& /*ec*/) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& /*ec*/) override {
        if (length) {
            request.body.reserve(static_cast<std::size_t>(*length)); // within the path's limit
        }
    }
    std::size_t on_body_impl(beast::string_view piece, error_code& /*ec*/) override {
        request.body.append(piece.data(), piece.size());
        return piece.size();
    }
    void on_chunk_header_impl(std::uint64_t /*size*/, beast::string_view /*extensions*/,
                              error_code& /*ec*/) override {}
    std::size_t on_chunk_body_impl(std::uint64_t /*remain*/, beast::string_view piece,
                                   error_code& /*ec*/) override {
        request.body.append(piece.data(), piece.size());
        return piece.size();
    }
    void on_finish_impl(error_code& /*ec*/) override {}
};

// The client closed, went silent before its first byte, or failed then: nothing is answered.
struct Closed {};
using Read = std::variant<Request, Answer, Closed>;

enum class Fed : std::uint8_t { done, closed, timed_out, failed, head_too_large, malformed };

// Feeds the parser from the buffer and the socket until `done` holds or the deadline passes.
template <typename Done>
asio::awaitable<Fed> feed(RequestParser& parser, beast::flat_buffer& buffer, Wire& wire,
                          Wire::Clock::time_point deadline, Done done) {
    for (;;) {
        if (done()) {
            co_return Fed::done;
        }
        if (buffer.size() > 0) {
            error_code ec;
            const bool in_head = !parser.is_header_done();
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (in_head) {
                parser.head_size += used;
            }
            if (ec == http::error::header_limit) {
                co_return Fed::head_too_large;
            }
            if (ec && ec != http::error::need_more) {
                co_return Fed::malformed;
            }
            if (done()) {
                co_return Fed::done;
            }
            if (!ec && used > 0) {
                continue;
            }
        }
        const Wire::Read read = co_await wire.read_some(buffer.prepare(read_size), deadline);
        if (read.timed_out) {
            co_return Fed::timed_out;
        }
        if (read.error == asio::error::eof) {
            co_return Fed::closed;
        }
        if (read.error) {
            co_return Fed::failed;
        }
        buffer.commit(read.size);
    }
}

// The refusal for a request cut short by the way its reading ended; none when nothing is answered.
std::optional<Answer> refusal(Fed fed) {
    switch (fed) {
    case Fed::done:
    case Fed::closed:
        return std::nullopt;
    case Fed::timed_out:
    case Fed::failed:
        return bad_request(408);
    case Fed::head_too_large:
        return bad_request(431);
    case Fed::malformed:
        return bad_request(400);
    }
    return bad_request(400);
}

bool keeps_alive(const RequestParser& parser) {
    return parser.version == 11 && !(parser.connection && beast::iequals(*parser.connection, "close"));
}

// Reads one request; `on_head` is called once its head is whole.
template <typename OnHead>
asio::awaitable<Read> read_request(Wire& wire, beast::flat_buffer& buffer, const Limits& limits,
                                   OnHead on_head) {
    if (buffer.size() == 0) {
        // An idle connection (a new one, or kept alive after an answer) is closed after a silent while.
        const Wire::Read first =
            co_await wire.read_some(buffer.prepare(read_size), Wire::Clock::now() + limits.read);
        if (first.error || first.timed_out || first.size == 0) {
            co_return Closed{};
        }
        buffer.commit(first.size);
    }
    // The head must arrive within its limit from the first byte, and the whole request within the other:
    // a client that dribbles a head holds its place only for a short while.
    const auto first_byte = Wire::Clock::now();
    const auto deadline = first_byte + limits.read;
    const auto head_deadline = first_byte + std::min(limits.head, limits.read);
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(head_limit));
    parser.body_limit(boost::none); // the path's limit is applied below, with its own answer
    parser.eager(false);
    const Fed head =
        co_await feed(parser, buffer, wire, head_deadline, [&parser] { return parser.is_header_done(); });
    if (head != Fed::done) {
        auto answer = refusal(head);
        co_return answer ? Read(std::move(*answer)) : Read(Closed{});
    }
    on_head();
    // Beast's own limit leaves a little room beyond the one the head is held to.
    if (parser.head_size > head_limit) {
        co_return bad_request(431);
    }
    if (parser.fields > header_count_limit || parser.transfer_encoding) {
        co_return bad_request(400);
    }
    const std::size_t limit = body_limit(parser.request.path);
    if (parser.content_length().value_or(0) > limit) {
        co_return bad_request(413); // without reading the body
    }
    parser.body_limit(limit);
    parser.eager(true);
    const Fed body = co_await feed(parser, buffer, wire, deadline, [&parser] { return parser.is_done(); });
    if (body != Fed::done) {
        auto answer = refusal(body);
        co_return answer ? Read(std::move(*answer)) : Read(Closed{});
    }
    parser.request.keep_alive = keeps_alive(parser);
    co_return std::move(parser.request);
}

} // namespace

asio::awaitable<void> serve_connection(std::shared_ptr<Listener::State> state, std::shared_ptr<Wire> wire,
                                       std::uint64_t serial, std::string peer) {
    beast::flat_buffer buffer;
    for (;;) {
        Read read =
            co_await read_request(*wire, buffer, state->limits, [&] { state->set_busy(serial, true); });
        if (std::holds_alternative<Closed>(read)) {
            co_return;
        }
        if (const auto* refused_answer = std::get_if<Answer>(&read)) {
            if (co_await wire->write(written(*refused_answer, KeepAlive::no), state->limits.write)) {
                co_await wire->close_after(state->limits.linger);
            }
            co_return;
        }
        if (!co_await serve(state, *wire, serial, peer, std::move(std::get<Request>(read)))) {
            co_await wire->close_after(state->limits.linger);
            co_return;
        }
        state->set_busy(serial, false); // kept alive, waiting for the next request
    }
}

} // namespace varnel_desktop::relay::lan
