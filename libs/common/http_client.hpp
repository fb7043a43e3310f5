#pragma once
// A blocking HTTP client: one request on the calling thread, run to its end or to the first of its limits.
// Every request goes without a proxy, checks certificates and host names, sends the path as given, and hands
// every answer status to its caller: a status is data, never an error of the client. A redirect is followed
// only when the request asks for it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::http_client {

using Duration = std::chrono::milliseconds;

// The per-request limits; none means no limit of that kind.
struct Limits {
    std::optional<Duration> overall{};          // the whole exchange, to the last byte of the body
    std::optional<Duration> per_read{};         // the longest wait for the next bytes of the body
    std::optional<Duration> receive_response{}; // from the request going out to the status line and headers
};

struct Header {
    std::string name;
    std::string value;
    // Of a request's header with an empty value: sent as such, rather than leaving out the header the
    // library would otherwise add of that name (a form content type, an `Accept`).
    bool sent_empty = false;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    Limits limits;
    std::size_t redirects = 0; // how many redirects are followed at most; the answer that counts is the last
};

struct Error {
    enum class Kind {
        overall_limit,  // the overall limit ran out
        read_limit,     // no bytes of the body arrived within the per-read limit
        response_limit, // no status line and headers within the receive-response limit
        too_large,      // a collected body grew past its bound
        stopped,        // the body's reader asked to stop
        transport,      // anything else: refused connection, connect limit, TLS, a malformed answer
    };
    Kind kind;
    std::string message; // the library's own text, for transport

    std::string text() const;
};

struct Response {
    int status = 0;
    std::string body;
};

// Where a streamed answer goes: the status once the head has arrived, then the body piece by piece. Either
// answers false to end the exchange there (the result is then a `stopped` error). `fields`, when set, gets
// the answer's header fields (names as sent, values without surrounding white space) just before `head`.
struct BodyReader {
    std::function<bool(int status)> head;
    std::function<bool(std::string_view bytes)> body;
    std::function<void(const std::vector<Header>& fields)> fields{};
};

inline constexpr std::size_t unbounded = static_cast<std::size_t>(-1);

// The settings shared by all the requests of one agent.
struct AgentSettings {
    std::optional<Duration> connect_limit; // none: the library's default
};

// The connections of one task's exchanges: an exchange made through a session may go over the connection
// the exchange before it left open, and every connection closes with the session. Without one, each
// exchange opens its own. One thread at a time.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    struct Pool;
    Pool& pool() const { return *pool_; }

private:
    std::unique_ptr<Pool> pool_;
};

class Agent {
public:
    explicit Agent(AgentSettings settings = {});

    // The whole answer, its body collected up to `max_body` bytes (more is a `too_large` error).
    [[nodiscard]] std::expected<Response, Error>
    fetch(const Request& request, std::size_t max_body = unbounded, Session* session = nullptr) const;

    // The answer's status, after its whole body has gone through the reader.
    [[nodiscard]] std::expected<int, Error> stream(const Request& request, const BodyReader& reader,
                                                   Session* session = nullptr) const;

private:
    AgentSettings settings_;
};

} // namespace varnel::http_client
