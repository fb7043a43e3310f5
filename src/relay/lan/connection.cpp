// The reading side of a home-network connection: each request's head and body, held to the listener's
// limits, then served (serve.cpp).

#include "common/text.hpp"
#include "relay/lan/answer.hpp"
#include "relay/lan/context.hpp"
#include "serving/request_body.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <variant>

namespace varnel_desktop::relay::lan {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using varnel_serving::BodyOutcome;
using varnel_serving::Channel;
using varnel_serving::HeadOutcome;

// Read from the socket at most this much at a time.
constexpr std::size_t read_size = 8'192;

// The first value of a field, as text without the white space around it.
std::optional<std::string> first_value(const varnel_serving::RequestParser& parser, std::string_view name) {
    const auto& message = parser.get();
    const auto found = message.find(beast::string_view(name.data(), name.size()));
    if (found == message.end()) {
        return std::nullopt;
    }
    const beast::string_view value = found->value();
    return std::string(varnel::text::trim(varnel::text::from_bytes_lossy({value.data(), value.size()})));
}

// The client closed, went silent before its first byte, or failed then: nothing is answered.
struct Closed {};
using Read = std::variant<Request, Answer, Closed>;

// The refusal for a request whose head was not read whole; none when nothing is answered.
std::optional<Answer> head_refusal(HeadOutcome outcome) {
    switch (outcome) {
    case HeadOutcome::whole:
    case HeadOutcome::idle:
    case HeadOutcome::closed:
        return std::nullopt;
    case HeadOutcome::timed_out:
    case HeadOutcome::failed:
        return bad_request(408);
    case HeadOutcome::too_large:
        return bad_request(431);
    case HeadOutcome::too_many_fields:
    case HeadOutcome::malformed:
        return bad_request(400);
    }
    return bad_request(400);
}

// The same for a request whose body was not read whole.
std::optional<Answer> body_refusal(BodyOutcome outcome) {
    switch (outcome) {
    case BodyOutcome::whole:
    case BodyOutcome::closed:
        return std::nullopt;
    case BodyOutcome::stopped:
    case BodyOutcome::too_slow:
    case BodyOutcome::failed:
        return bad_request(408);
    case BodyOutcome::too_large:
        return bad_request(413);
    case BodyOutcome::malformed:
        return bad_request(400);
    }
    return bad_request(400);
}

Read refused_or_closed(std::optional<Answer> answer) {
    return answer ? Read(std::move(*answer)) : Read(Closed{});
}

bool keeps_alive(const varnel_serving::RequestParser& parser) {
    const auto connection = first_value(parser, "connection");
    return parser.get().version() == 11 && !(connection && beast::iequals(*connection, "close"));
}

// The request as the routes read it, its body taken from the parser.
Request request_of(varnel_serving::RequestParser& parser) {
    auto& message = parser.get();
    Request request;
    request.method = std::string(message.method_string());
    request.path = std::string(message.target());
    request.device = first_value(parser, "x-varnel-device");
    request.pairing_secret = first_value(parser, "x-pairing-secret");
    request.keep_alive = keeps_alive(parser);
    request.body = std::move(message.body());
    return request;
}

// Reads one request; `on_head` is called once its head is whole.
template <typename OnHead>
asio::awaitable<Read> read_request(Channel& channel, beast::flat_buffer& buffer, const Limits& limits,
                                   OnHead on_head) {
    // An idle connection (a new one, or kept alive after an answer) is closed after a silent while. The head
    // must arrive within its limit from the first byte, and the whole request within the other: a client
    // that dribbles a head holds its place only for a short while.
    varnel_serving::RequestParser parser;
    const varnel_serving::Head head =
        co_await varnel_serving::read_head(channel, buffer, parser,
                                           {.max_bytes = head_limit,
                                            .max_fields = header_count_limit,
                                            .idle = limits.read,
                                            .whole = std::min(limits.head, limits.read),
                                            .counted = varnel_serving::HeadClock::from_first_byte,
                                            .read_size = read_size});
    if (head.outcome != HeadOutcome::whole) {
        co_return refused_or_closed(head_refusal(head.outcome));
    }
    on_head();
    if (parser.get().find(http::field::transfer_encoding) != parser.get().end()) {
        co_return bad_request(400);
    }
    // A declared length over the path's limit is refused without reading the body.
    const std::size_t limit = body_limit(parser.get().target());
    const BodyOutcome body = co_await varnel_serving::read_body(channel, buffer, parser,
                                                                {.max_bytes = limit,
                                                                 .until = head.first_byte + limits.read,
                                                                 .pause = std::nullopt,
                                                                 .read_size = read_size});
    if (body != BodyOutcome::whole) {
        co_return refused_or_closed(body_refusal(body));
    }
    co_return request_of(parser);
}

} // namespace

asio::awaitable<void> serve_connection(std::shared_ptr<Listener::State> state,
                                       std::shared_ptr<Channel> channel, std::uint64_t serial,
                                       std::string peer) {
    beast::flat_buffer buffer;
    for (;;) {
        Read read =
            co_await read_request(*channel, buffer, state->limits, [&] { state->set_busy(serial, true); });
        if (std::holds_alternative<Closed>(read)) {
            co_return;
        }
        if (const auto* refused_answer = std::get_if<Answer>(&read)) {
            const std::string bytes = written(*refused_answer, KeepAlive::no);
            if (co_await channel->write(asio::buffer(bytes), state->limits.write) ==
                varnel_serving::Written::whole) {
                co_await channel->close_after(state->limits.linger);
            }
            co_return;
        }
        if (!co_await serve(state, *channel, serial, peer, std::move(std::get<Request>(read)))) {
            co_await channel->close_after(state->limits.linger);
            co_return;
        }
        state->set_busy(serial, false); // kept alive, waiting for the next request
    }
}

} // namespace varnel_desktop::relay::lan
