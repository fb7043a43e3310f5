#pragma once
// The reader of a Server-Sent Events stream. The HTTP client hands over the body piece by piece, cut
// anywhere; the reader assembles lines across the pieces and queues each event an empty line finishes. What
// no empty line finished when the body ends is dropped.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::hermes::sse {

struct SseEvent {
    std::string name; // "message" when the event named none
    std::string data; // the data lines joined by line feeds
    bool operator==(const SseEvent&) const = default;
};

class SseEvents {
public:
    // Takes the next bytes of the body.
    void feed(std::string_view bytes);
    // The oldest finished event not yet taken.
    std::optional<SseEvent> next();

private:
    void end_line();

    std::string line_; // bytes of the line being assembled
    bool after_carriage_return_ = false;
    bool first_line_ = true;
    std::string name_;
    std::optional<std::string> data_;
    std::deque<SseEvent> finished_;
};

} // namespace varnel_server::hermes::sse
