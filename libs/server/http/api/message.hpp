#pragma once
// A request as the router and the handlers see it, and the answer they give back. The connection fills these
// from the wire; nothing here knows the HTTP library, so the layers and handlers compile without it.

#include "common/log.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::http::api {

struct Header {
    std::string name; // as sent; compared without regard to ASCII case
    std::string value;
};

enum class BodyFailure {
    too_large, // more than the limit arrived
    stopped,   // it paused longer than the body time-out
    too_slow,  // after the grace, it came in slower than the minimum rate
    cut_short, // the peer closed, or the framing was broken
};

// The request body, still on the connection until a handler reads it; it can be read once.
class Body {
public:
    virtual ~Body() = default;
    [[nodiscard]] virtual boost::asio::awaitable<std::expected<std::string, BodyFailure>>
    read(std::size_t limit) = 0;
};

struct Request {
    std::string method;                   // as sent, e.g. GET
    std::string path_and_query;           // the target's path with its query, as sent
    std::string path;                     // without the query, percent-escapes kept
    std::optional<std::string> query;     // after '?'; none when the target has no '?'
    std::optional<std::string> authority; // of an absolute-form target
    std::vector<Header> headers;          // in the order they arrived
    std::optional<boost::asio::ip::address> peer;
    std::vector<std::string> params; // the route's path parameters, still percent-encoded
    varnel::log::Span span;          // the request's log span (none when DEBUG is off for http)
    Body* body = nullptr;            // none: no body to read

    // Every value of the header, in arrival order.
    std::vector<std::string_view> header_values(std::string_view name) const;
    std::optional<std::string_view> header(std::string_view name) const;
};

// Attached to a 5xx answer built from an error, for the request log; never sent.
struct ServerFailure {
    std::string text;
};

// Bytes of a streamed answer: its own, or bytes it shares with other answers (events every subscriber of the
// feed is sent), which the piece keeps alive until they are written. Its parts go out in one write, one after
// the other.
class BodyPiece {
public:
    // Implicit, so that a source hands over either kind as it is.
    BodyPiece(std::string bytes) : own_(std::move(bytes)) {}
    BodyPiece(std::shared_ptr<const std::string> bytes) { add(std::move(bytes)); }

    // Shared bytes to write after those before.
    void add(std::shared_ptr<const std::string> bytes) { shared_.push_back(std::move(bytes)); }
    // What to write, part after part.
    std::vector<std::string_view> parts() const;

private:
    std::string own_;
    std::vector<std::shared_ptr<const std::string>> shared_;
};

// The body of an answer that is written while it is made, piece by piece, for as long as the source goes on.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // The next bytes to write (never empty), or none once the stream has ended.
    virtual boost::asio::awaitable<std::optional<BodyPiece>> next() = 0;
    // The whole body's length when it is known before the first piece (a file): the answer then carries it
    // and the connection may go on after it. None: the body goes on until the stream ends, and so does the
    // connection.
    virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
    // Called once the head is written, with what ends the answer and its connection at once, from any
    // thread, even while a piece waits for a peer that stopped reading. A source that may give up on its
    // peer keeps it.
    virtual void started(std::function<void()> /*drop*/) {}
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    std::optional<ServerFailure> failure;
    // When set, the body is this stream (and `body` is not sent).
    std::shared_ptr<BodyStream> stream;

    static Response json(int status, std::string body);
    std::optional<std::string_view> header(std::string_view name) const;
};

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

bool equals_ignoring_case(std::string_view a, std::string_view b);
// Visible ASCII (32 to 126) or tab, as a header value must be to be read as text.
bool is_visible_ascii(std::string_view bytes);

} // namespace varnel_server::http::api
