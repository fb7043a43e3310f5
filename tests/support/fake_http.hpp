#pragma once
// A scripted HTTP/1.1 server on a free loopback port, for tests of our HTTP clients. Each route answers with
// a reply made by the test: a status, a content type and a body written piece by piece with pauses between,
// so a test can hold back the head, trickle a stream, fall silent or keep the connection open. Every request
// is recorded before it is answered. Each connection carries one exchange and is closed after it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_test {

struct RecordedRequest {
    std::string method;
    std::string target; // the path and query as sent
    std::string path;   // the target without its query
    std::optional<std::string> authorization;
    std::optional<std::string> content_type;
    std::optional<std::string> expect; // sent by a client that waits for "100 Continue" before its body
    std::vector<std::pair<std::string, std::string>> headers; // every header field, in order, as sent
    std::string body;

    // The path's segments, percent-encoding left as sent: "/v1/runs/r1/stop" gives v1, runs, r1, stop.
    std::vector<std::string> segments() const;
};

struct Reply {
    struct Piece {
        std::chrono::milliseconds pause{}; // waited before the bytes are written
        std::string bytes;
        std::function<bool()> until{}; // when set, waited for (asked again every few ms) before the bytes
        std::chrono::milliseconds until_limit{}; // how long `until` is waited for at most
    };

    int status = 200;
    std::string content_type = "application/json";
    std::chrono::milliseconds head_delay{}; // waited before the status line is written
    std::vector<Piece> pieces;
    bool hold_open = false; // after the last piece the connection stays open until the server stops
    std::vector<std::pair<std::string, std::string>> headers{}; // further header fields of the answer

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body);
    // A 200 answer of type text/event-stream whose body the test writes with `then` and `pause`.
    static Reply event_stream();
    // An answer with this redirect status whose `Location` is the given address.
    static Reply redirect(int status, std::string location);

    Reply& then(std::string bytes);
    Reply& pause(std::chrono::milliseconds how_long);
    // Holds the rest of the answer back until `ready` says so, e.g. until another request has arrived, or
    // until the limit has passed, so that a test whose wait never comes true fails instead of hanging.
    Reply& wait_until(std::function<bool()> ready,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
    Reply& delay_head(std::chrono::milliseconds how_long);
    Reply& keep_open();
};

class FakeHttp {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    FakeHttp();
    ~FakeHttp();
    FakeHttp(const FakeHttp&) = delete;
    FakeHttp& operator=(const FakeHttp&) = delete;

    std::uint16_t port() const;
    std::string url() const; // "http://127.0.0.1:PORT"

    // Answers requests of this method whose path matches the pattern, in which a "*" segment matches any one
    // segment. A later route wins over an earlier one; a request no route matches gets 404.
    void route(std::string method, std::string pattern, Handler handler);
    void route(std::string method, std::string pattern, Reply reply);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
    // Waits until at least `count` requests have arrived; false when the time ran out first.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Text of the event stream: one named event with its data, and a comment line.
std::string sse_event(std::string_view name, std::string_view data);
std::string sse_comment(std::string_view text);

} // namespace varnel_test
