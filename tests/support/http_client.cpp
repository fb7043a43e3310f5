#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_test {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (same_name(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::size_t HttpResponse::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [key, value] : headers) {
        n += same_name(key, name) ? 1 : 0;
    }
    return n;
}

HttpClient::HttpClient(int port, const std::string& address) : port_(port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("not an address: " + address);
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        const std::string error = std::strerror(errno);
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("connect to " + address + ":" + std::to_string(port) + ": " + error);
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpClient::~HttpClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HttpClient::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HttpClient::fill(std::size_t n, std::chrono::steady_clock::time_point deadline) {
    while (buffer_.size() < n) {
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
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
}

std::optional<std::string> HttpClient::read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const std::size_t end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return line;
        }
        if (!fill(buffer_.size() + 1, deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<HttpResponse> HttpClient::read_response(bool to_head, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    HttpResponse response;
    for (;;) {
        const auto status_line = read_line(deadline);
        if (!status_line || status_line->size() < 12 || !status_line->starts_with("HTTP/1.")) {
            return std::nullopt;
        }
        response.status = std::stoi(status_line->substr(9, 3));
        response.headers.clear();
        for (;;) {
            const auto line = read_line(deadline);
            if (!line) {
                return std::nullopt;
            }
            if (line->empty()) {
                break;
            }
            const std::size_t colon = line->find(':');
            std::string value = colon == std::string::npos ? "" : line->substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.erase(0, 1);
            }
            response.headers.emplace_back(line->substr(0, colon), value);
        }
        if (response.status >= 200) {
            break; // an interim answer (100 Continue) is followed by the real one
        }
    }
    if (to_head) {
        return response;
    }
    if (const auto length = response.header("content-length")) {
        const std::size_t n = std::stoul(*length);
        if (!fill(n, deadline)) {
            return std::nullopt;
        }
        response.body = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return response;
    }
    if (const auto coding = response.header("transfer-encoding"); coding && same_name(*coding, "chunked")) {
        for (;;) {
            const auto size_line = read_line(deadline);
            if (!size_line) {
                return std::nullopt;
            }
            const std::size_t n = std::stoul(*size_line, nullptr, 16);
            if (!fill(n + 2, deadline)) {
                return std::nullopt;
            }
            response.body += buffer_.substr(0, n);
            buffer_.erase(0, n + 2);
            if (n == 0) {
                return response;
            }
        }
    }
    while (fill(buffer_.size() + 1, deadline)) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
    return response;
}

std::optional<HttpResponse> HttpClient::request(const std::string& method, const std::string& target,
                                                const Headers& headers, const std::string& body,
                                                std::chrono::milliseconds limit) {
    std::string head = method + " " + target + " HTTP/1.1\r\n";
    if (!has_header(headers, "host")) {
        head += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    }
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    const bool sends_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (sends_body && !has_header(headers, "content-length") && !has_header(headers, "transfer-encoding")) {
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    head += "\r\n";
    if (!send_raw(head + body)) {
        return std::nullopt;
    }
    return read_response(method == "HEAD", limit);
}

bool HttpClient::wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        buffer_.clear();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready <= 0) {
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return true;
        }
    }
}

std::optional<HttpResponse> http_request(int port, const std::string& method, const std::string& target,
                                         const Headers& headers, const std::string& body,
                                         std::chrono::milliseconds limit) {
    HttpClient client(port);
    return client.request(method, target, headers, body, limit);
}

} // namespace varnel_test
