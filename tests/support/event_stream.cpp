/*
 * Opens one loopback connection, sends a GET for an event feed and turns the decoded body into
 * events. The constructor sends the whole request; head() is then called once to take the status
 * and headers, and next() after it cuts events out of the text that has arrived. Text beyond the
 * event handed out stays buffered for the following call. A missing result means either the end of
 * the stream or a timeout, and ended_ tells the two apart.
 */
#include "tests/support/event_stream.hpp"

#include "tests/support/tcp_state.hpp"

#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_test {
namespace {

// One block of the stream, the text between two blank lines.
SseEvent parse_event(std::string_view block) {
    SseEvent event;
    for (;;) {
        const std::size_t stop = block.find('\n');
        const std::string_view line = block.substr(0, stop);
        if (line.starts_with(": ")) {
            event.comment = std::string(line.substr(2));
        } else if (line.starts_with("event: ")) {
            event.name = std::string(line.substr(7));
        } else if (line.starts_with("data: ")) {
            event.data += line.substr(6);
        }
        // The block comes without its closing blank line, so its last line has no newline and is
        // handled before the return.
        if (stop == std::string_view::npos) {
            return event;
        }
        block.remove_prefix(stop + 1);
    }
}

} // namespace

// The reader is built on the descriptor, so fd_ has to stay declared before reader_.
EventStream::EventStream(int port, const std::string& target, const Headers& headers,
                         std::optional<int> receive_buffer)
    : fd_(connect_loopback(port, "127.0.0.1", receive_buffer)), reader_(fd_) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    request += "\r\n";
    std::string_view left = request;
    while (!left.empty()) {
        const ssize_t n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
        // The destructor does not run when a constructor throws, so the descriptor is closed here
        // by hand.
        if (n <= 0) {
            ::close(fd_);
            throw std::runtime_error("send failed");
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}

EventStream::~EventStream() {
    ::close(fd_);
}

std::optional<HttpResponse> EventStream::head(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto response = reader_.head(deadline);
    if (!response) {
        ended_ = reader_.closed();
        return std::nullopt;
    }
    // A length marks an ordinary answer, such as a refusal, rather than an open-ended stream; its
    // body is read at once and no events follow.
    if (response->header("content-length")) {
        response->body = reader_.rest(deadline).value_or("");
        ended_ = true;
    }
    return response;
}

std::optional<SseEvent> EventStream::next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A piece from the reader may hold half an event or several. With "data: x\n\n" buffered,
        // the end is found at 7 and 9 characters are erased, leaving the next event's start in
        // place.
        if (const std::size_t end = text_.find("\n\n"); end != std::string::npos) {
            const auto event = parse_event(std::string_view(text_).substr(0, end));
            text_.erase(0, end + 2);
            return event;
        }
        auto more = reader_.piece(deadline);
        if (!more) {
            ended_ = reader_.body_done() || reader_.closed();
            return std::nullopt;
        }
        text_ += *more;
    }
}

std::optional<SseEvent> EventStream::next_named(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed the remainder is zero or negative; at least 1 ms is passed
        // on.
        auto event = next(std::max(left, std::chrono::milliseconds(1)));
        if (!event) {
            return std::nullopt;
        }
        // A comment has an empty name too, so without the first test it would match a search for
        // unnamed events.
        if (!event->comment && event->name == name) {
            return event;
        }
    }
}

int EventStream::local_port() const {
    return local_port_of(fd_);
}

} // namespace varnel_test
