#pragma once
// A test client of the event feed: one connection that sends GET for a feed path and then reads its
// Server-Sent Events one at a time as they arrive, on loopback only.

#include "tests/support/http_client.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace varnel_test {

// One event of the stream, or one comment line (then `comment` holds its text after ": ").
struct SseEvent {
    std::string name; // empty for an unnamed event
    std::string data;
    std::optional<std::string> comment;
};

class EventStream {
public:
    // Connects and sends the request. A small `receive_buffer` (bytes) makes the kernel hold little for a
    // reader that stops reading, so that the server feels it soon.
    EventStream(int port, const std::string& target, const Headers& headers,
                std::optional<int> receive_buffer = std::nullopt);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Reads the answer's head; for an answer that is not a stream, its whole body as well.
    std::optional<HttpResponse> head(std::chrono::milliseconds limit = answer_patience);
    // The next event or comment; none when the stream ended (then `ended()` is true) or the time ran out.
    std::optional<SseEvent> next(std::chrono::milliseconds limit = answer_patience);
    // The next named event (or unnamed, for an empty name), skipping comments and other events.
    std::optional<SseEvent> next_named(const std::string& name,
                                       std::chrono::milliseconds limit = answer_patience);
    bool ended() const { return ended_; }
    // The local port of the connection, which names it among the kernel's connections.
    int local_port() const;

private:
    int fd_;
    ResponseReader reader_;
    std::string text_; // decoded body not yet handed out
    bool ended_ = false;
};

} // namespace varnel_test
