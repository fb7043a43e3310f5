#include "tests/support/event_stream.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_test {
namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

EventStream::EventStream(int port, const std::string& target, const Headers& headers,
                         std::optional<int> receive_buffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    if (receive_buffer) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("connect: " + error);
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    request += "\r\n";
    std::string_view left = request;
    while (!left.empty()) {
        const ssize_t n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("send failed");
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
}

EventStream::~EventStream() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool EventStream::fill(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char chunk[16384];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        raw_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

std::optional<HttpResponse> EventStream::head(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    while ((end = raw_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    HttpResponse response;
    const std::string head = raw_.substr(0, end);
    raw_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    response.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? line_end : line_end - start);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        response.headers.emplace_back(line.substr(0, colon), value);
    }
    chunked_ = lower(response.header("transfer-encoding").value_or("")) == "chunked";
    if (const auto length = response.header("content-length")) {
        const std::size_t n = std::stoul(*length);
        while (raw_.size() < n && fill(deadline)) {
        }
        response.body = raw_.substr(0, n);
        raw_.erase(0, n);
        ended_ = true;
    }
    return response;
}

bool EventStream::unchunk() {
    if (!chunked_) {
        text_ += raw_;
        raw_.clear();
        return true;
    }
    for (;;) {
        const std::size_t line_end = raw_.find("\r\n");
        if (line_end == std::string::npos) {
            return true;
        }
        const std::size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
        if (raw_.size() < line_end + 2 + size + 2) {
            return true;
        }
        if (size == 0) {
            raw_.clear();
            return false;
        }
        text_.append(raw_, line_end + 2, size);
        raw_.erase(0, line_end + 2 + size + 2);
    }
}

std::optional<SseEvent> EventStream::next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool more = unchunk();
        if (const std::size_t end = text_.find("\n\n"); end != std::string::npos) {
            const std::string block = text_.substr(0, end);
            text_.erase(0, end + 2);
            SseEvent event;
            std::size_t start = 0;
            while (start <= block.size()) {
                std::size_t stop = block.find('\n', start);
                if (stop == std::string::npos) {
                    stop = block.size();
                }
                const std::string line = block.substr(start, stop - start);
                if (line.starts_with(": ")) {
                    event.comment = line.substr(2);
                } else if (line.starts_with("event: ")) {
                    event.name = line.substr(7);
                } else if (line.starts_with("data: ")) {
                    event.data += line.substr(6);
                }
                start = stop + 1;
            }
            return event;
        }
        if (!more) {
            ended_ = true;
            return std::nullopt;
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<SseEvent> EventStream::next_named(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto event = next(std::max(left, std::chrono::milliseconds(1)));
        if (!event) {
            return std::nullopt;
        }
        if (!event->comment && event->name == name) {
            return event;
        }
    }
}

} // namespace varnel_test
