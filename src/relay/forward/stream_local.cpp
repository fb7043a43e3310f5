/*
 * Follows one event stream of the local server and hands it to a sink as sealed, numbered records
 * until either side ends it. stream_local checks the address, gets the token and runs a coroutine
 * on the calling thread; there Reading connects, sends the request and reads the answer, while
 * Records cuts, numbers and seals what arrives. The sink is called on that same thread, so a slow
 * sink holds back further reading. A stop or a sink's refusal ends the stream without an error;
 * other early ends are failures.
 */
#include "relay/forward/stream_local.hpp"

#include "api/proof.hpp"
#include "common/text.hpp"
#include "relay/forward/request_checks.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <iterator>
#include <optional>

namespace varnel_desktop::relay::forward {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace proto = varnel_relay_proto;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Outcome = Forwarded<void>;
using Kind = Failure::Kind;

// Awaited calls give their error code back as the first value instead of throwing, which is why
// results are unpacked and checked at each step.
constexpr auto as_values = asio::as_tuple(asio::use_awaitable);
// Room for a whole head beyond its limit, so that an oversized one is told apart from a short buffer.
constexpr std::size_t read_buffer_limit = 4 * stream_head_limit;

[[nodiscard]] Outcome failing(Kind kind, std::string_view description) {
    return std::unexpected(failure(kind, description));
}

struct Address {
    std::string host_part; // as written, for the `host` header
    std::string host;      // for resolving: without brackets
    std::string port;
};

[[nodiscard]] Forwarded<Address> address_of(std::string_view server_url) {
    std::string_view base = api::without_trailing_slashes(server_url);
    if (!base.starts_with("http://")) {
        return std::unexpected(failure(Kind::server_unreachable, "not an http:// address"));
    }
    base.remove_prefix(7);
    Address address{.host_part = std::string(base.substr(0, base.find('/'))), .host = {}, .port = "80"};
    const std::string_view part = address.host_part;
    const auto close = part.starts_with('[') ? part.find(']') : std::string_view::npos;
    const auto colon = part.find(':', close == std::string_view::npos ? 0 : close);
    address.host = std::string(part.substr(0, colon));
    if (colon != std::string_view::npos) {
        address.port = std::string(part.substr(colon + 1));
    }
    if (close != std::string_view::npos) {
        address.host = std::string(part.substr(1, close - 1));
    }
    return address;
}

std::string request_head(const StreamCall& call, const Address& address,
                         const std::optional<std::string>& token) {
    std::string head = fmt::format("GET {} HTTP/1.1\r\nhost: {}\r\naccept: text/event-stream\r\n"
                                   "connection: close\r\nx-varnel-route: {}\r\n",
                                   call.request.path, address.host_part, to_string(call.route));
    for (const auto& [name, value] : call.request.headers) {
        // Of the device's headers only this one goes with a stream request. A value that could
        // break its line is left out and the request still goes, whereas send_local refuses such a
        // request.
        if (same_name(name, "x-varnel-client-route") && sendable_value(value)) {
            head += fmt::format("{}: {}\r\n", name, value);
        }
    }
    if (token && sendable_value(*token)) {
        head += fmt::format("authorization: Bearer {}\r\n", *token);
    }
    return head + "\r\n";
}

bool is_parse_error(const error_code& ec) {
    // Compares categories, not codes: bad_status is just a sample, and any error of the HTTP
    // parser's own category counts.
    return ec.category() == http::make_error_code(http::error::bad_status).category();
}

// The connection can end between messages, inside one, or as a bare end of file from the socket;
// all three are reported as the same close.
bool is_close(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof;
}

// Seals and hands over the records of one piece of the body.
class Records {
public:
    // The header kept for body records has no reply headers; those go out once, in the first
    // record. The call and the sink are held by reference and must outlive this object.
    Records(const StreamCall& call, const Sink& sink, std::uint16_t status)
        : call_(call), sink_(sink), header_{.id = call.request.id, .status = status, .headers = {}} {}

    // Record 0 has an empty body and carries the full header. It must go out before pass is
    // called, whose numbers start at 1.
    bool first(proto::ResponseHeader header) {
        return sink_(proto::seal_stream_record(call_.k_m2w, call_.device_id, header, 0, {}));
    }
    // False once the sink refused one.
    bool pass(std::span<const std::uint8_t> bytes) {
        // Bytes of twice the limit plus one make three records, the last holding a single byte. No
        // bytes make no record and use up no number.
        while (!bytes.empty()) {
            const auto piece = bytes.first(std::min(bytes.size(), record_limit));
            if (!sink_(proto::seal_stream_record(call_.k_m2w, call_.device_id, header_, next_++, piece))) {
                return false;
            }
            bytes = bytes.subspan(piece.size());
        }
        return true;
    }

private:
    const StreamCall& call_;
    const Sink& sink_;
    proto::ResponseHeader header_;
    std::uint64_t next_ = 1;
};

proto::ResponseHeader first_header(const StreamCall& call,
                                   const http::response_parser<http::buffer_body>& parser) {
    const auto& message = parser.get();
    proto::ResponseHeader header{.id = call.request.id,
                                 .status = static_cast<std::uint16_t>(message.result_int()),
                                 .headers = call.reply_headers};
    if (const auto type = message.find(http::field::content_type); type != message.end()) {
        const std::string value = varnel::text::from_bytes_lossy(type->value());
        // Set after the reply headers were copied in, so the server's own type replaces an entry
        // of that name.
        header.headers["content-type"] = std::string(varnel::text::trim(value));
    }
    return header;
}

// One connection from start to end. It is reached through run, whose steps depend on their order:
// the stop signal needs a connected socket, and the request goes out only after the signal has
// taken it.
class Reading {
public:
    Reading(const StreamCall& call, StopSignal& stop, const Sink& sink)
        : call_(call), stop_(stop), sink_(sink) {}

    [[nodiscard]] asio::awaitable<Outcome> run(Address address, std::optional<std::string> token) {
        auto connected = co_await connect(address);
        if (!connected) {
            co_return std::unexpected(std::move(connected.error()));
        }
        // When the signal doesn't take the connection, the stream ends without an error and before
        // any of the request is sent.
        if (!stop_.attach(stream_->socket().native_handle())) {
            co_return Outcome{};
        }
        // The write only points at this text, so it has to stay alive in the coroutine until the
        // write is done.
        const std::string head = request_head(call_, address, token);
        // A deadline covers what follows until the next one is set, so connecting, writing and
        // every single read each set their own.
        stream_->expires_after(call_.limits.write);
        const auto [written, n] = co_await asio::async_write(*stream_, asio::buffer(head), as_values);
        static_cast<void>(n);
        if (written) {
            // A stop cuts the connection and shows up here as a write error, so the signal is
            // asked before the error is believed.
            co_return stop_.stopped() ? Outcome{} : failing(Kind::server_unreachable, written.message());
        }
        co_return co_await read_answer();
    }

    ~Reading() {
        if (stream_) {
            // The stop signal holds a second handle of the connection: shut it down so the server sees it
            // end.
            error_code ignored;
            static_cast<void>(stream_->socket().shutdown(tcp::socket::shutdown_both, ignored));
        }
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

private:
    // Tries the resolved endpoints in order, each with a new stream, and keeps the first that
    // connects. If none does, the last one's error is returned, or "no address" when there was
    // nothing to try.
    [[nodiscard]] asio::awaitable<Outcome> connect(const Address& address) {
        const auto executor = co_await asio::this_coro::executor;
        tcp::resolver resolver(executor);
        const auto [resolved, endpoints] =
            co_await resolver.async_resolve(address.host, address.port, as_values);
        if (resolved) {
            co_return failing(Kind::server_unreachable, resolved.message());
        }
        Outcome last = failing(Kind::server_unreachable, "no address");
        for (const auto& entry : endpoints) {
            stream_.emplace(executor);
            error_code opened;
            // Opened by hand instead of by async_connect, so that the flag below is set before the
            // connection is made.
            static_cast<void>(stream_->socket().open(entry.endpoint().protocol(), opened));
            if (opened) {
                last = failing(Kind::server_unreachable, opened.message());
                stream_.reset();
                continue;
            }
            // Asio opens sockets inheritable; no child of the agent gets this one.
            ::fcntl(stream_->socket().native_handle(), F_SETFD, FD_CLOEXEC);
            stream_->expires_after(call_.limits.connect);
            const auto [refused] = co_await stream_->async_connect(entry.endpoint(), as_values);
            if (!refused) {
                co_return Outcome{};
            }
            last = failing(Kind::server_unreachable, refused.message());
            // A failed try leaves no stream behind, so the destructor has nothing to shut down
            // when every endpoint refused.
            stream_.reset();
        }
        co_return last;
    }

    // The end of the stream after a failed read.
    [[nodiscard]] Outcome ended_by(const error_code& ec, bool in_head) const {
        // Has to come first: the read error caused by a stop may look like any of those below, yet
        // it is a normal end.
        if (stop_.stopped()) {
            return {};
        }
        if (is_close(ec)) {
            return failing(Kind::server_read_failed, "closed");
        }
        // This and the chunk errors belong to the parser's category as well, so they are picked
        // out before the general "bad response".
        if (ec == http::error::header_limit) {
            return failing(Kind::server_read_failed, "head too large");
        }
        if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) {
            return failing(Kind::server_read_failed, "bad chunk");
        }
        if (in_head && is_parse_error(ec)) {
            return failing(Kind::server_read_failed, "bad response");
        }
        return failing(Kind::server_read_failed, ec.message());
    }

    [[nodiscard]] asio::awaitable<Outcome> read_answer() {
        beast::flat_buffer buffer(read_buffer_limit);
        http::response_parser<http::buffer_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(stream_head_limit));
        // An event stream has no size known ahead, and the library's default limit would cut a
        // long one off.
        parser.body_limit(boost::none);
        stream_->expires_after(call_.limits.read);
        const auto [failed, head_bytes] =
            co_await http::async_read_header(*stream_, buffer, parser, as_values);
        if (failed) {
            co_return ended_by(failed, true);
        }
        if (head_bytes > stream_head_limit) {
            co_return failing(Kind::server_read_failed, "head too large");
        }
        const auto& message = parser.get();
        // Counts fields, not names: a header sent twice counts as two.
        if (static_cast<std::size_t>(std::distance(message.begin(), message.end())) >
            stream_header_count_limit) {
            co_return failing(Kind::server_read_failed, "bad response");
        }
        // The status is not judged here: a 404 from the server is passed on in the records like a
        // 200, and its body follows.
        Records records(call_, sink_, static_cast<std::uint16_t>(message.result_int()));
        if (!records.first(first_header(call_, parser))) {
            co_return Outcome{};
        }
        // The buffer goes along because it may already hold the first body bytes, read together
        // with the head.
        co_return co_await read_body(buffer, parser, records);
    }

    // Chunked bodies reach the records through the callback, others through the piece array. With
    // a chunked body the array stays untouched, so the pass after the read gets no bytes and makes
    // no record.
    [[nodiscard]] asio::awaitable<Outcome> read_body(beast::flat_buffer& buffer,
                                                     http::response_parser<http::buffer_body>& parser,
                                                     Records& records) {
        bool ended = false;
        // Chunked bodies come through here one chunk piece at a time, so no record spans two chunks.
        auto chunk = [&](std::uint64_t, std::string_view bytes, error_code& ec) -> std::size_t {
            if (stop_.stopped() || !records.pass(varnel::crypto::bytes_of(bytes))) {
                // Marks the abort as this code's own, so that the loop ends quietly instead of
                // reporting the error set here.
                ended = true;
                ec = asio::error::operation_aborted;
                return 0;
            }
            return bytes.size();
        };
        parser.on_chunk_body(chunk);
        std::array<char, record_limit> piece{};
        // A body with neither a length nor chunks ends when the server closes, and the parser then
        // counts as done; a chunked body cut short gives an error instead.
        while (!parser.is_done()) {
            // The parser moves the pointer and lowers the size as it fills the array, so both are
            // set again before each read.
            auto& body = parser.get().body();
            body.data = piece.data();
            body.size = piece.size();
            body.more = true;
            stream_->expires_after(call_.limits.read);
            auto [failed, n] = co_await http::async_read_some(*stream_, buffer, parser, as_values);
            static_cast<void>(n);
            if (ended || stop_.stopped()) {
                co_return Outcome{};
            }
            // The size now holds the room left over: if 100 bytes are still free, the read gave
            // the array's size less 100.
            const std::size_t got = piece.size() - parser.get().body().size;
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), got);
            // Passed on before the error is looked at, so that bytes which arrived together with a
            // failure still reach the device.
            if (!records.pass(bytes)) {
                co_return Outcome{};
            }
            // need_buffer only says that the array is full; the next turn offers it empty again.
            if (failed && failed != http::error::need_buffer) {
                co_return ended_by(failed, false);
            }
        }
        co_return Outcome{};
    }

    // The caller's objects are held by reference and must outlive the coroutine; stream_local
    // keeps them alive by not returning before the stream has ended.
    const StreamCall& call_;
    StopSignal& stop_;
    const Sink& sink_;
    std::optional<beast::tcp_stream> stream_;
};

// Keeps the Reading inside the coroutine's own frame, so it lives as long as run needs it and
// shuts the connection down when the stream ends. The address and token are taken by value for the
// same reason.
[[nodiscard]] asio::awaitable<Outcome> read_stream(const StreamCall& call, StopSignal& stop, const Sink& sink,
                                                   Address address, std::optional<std::string> token) {
    Reading reading(call, stop, sink);
    co_return co_await reading.run(std::move(address), std::move(token));
}

} // namespace

// Blocks its thread for as long as the stream lasts. The address is checked before the proof is
// asked for, so an unusable one fails without any exchange.
Outcome stream_local(const StreamCall& call, StopSignal& stop, const Sink& sink) {
    auto address = address_of(call.server_url);
    if (!address) {
        return std::unexpected(std::move(address.error()));
    }
    auto token = api::proven_token(call.server_url);
    if (!token) {
        return std::unexpected(of_proof(std::move(token.error())));
    }
    // The stream's own runtime, run on this thread until the stream ends.
    asio::io_context io;
    std::optional<Outcome> outcome;
    auto work = read_stream(call, stop, sink, std::move(*address), std::move(*token));
    asio::co_spawn(io, std::move(work), [&outcome](std::exception_ptr error, Outcome ended) {
        if (error) {
            // Thrown from the handler, the exception leaves io.run() and reaches the caller of
            // stream_local.
            std::rethrow_exception(error);
        }
        outcome = std::move(ended);
    });
    io.run();
    // The handler has normally filled the outcome by the time run returns; the fallback covers a
    // run that ended without it.
    return outcome.value_or(failing(Kind::server_read_failed, "the stream ended unexpectedly"));
}

} // namespace varnel_desktop::relay::forward
