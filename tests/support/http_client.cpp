/*
 * Speaks HTTP/1.1 over a plain blocking socket, leaving the parsing of answers to a
 * `ResponseReader` on the same descriptor. A client keeps one connection, so several requests can
 * follow each other on it, each answer being read before the next is asked for. Failing to connect
 * throws, while a failed send or read gives an empty result. Time limits cover reading only, not
 * connecting or sending.
 */
#include "tests/support/http_client.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel_test {
namespace {

bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (same_header_name(n, name)) {
            return true;
        }
    }
    return false;
}

// Turns a limit into a fixed moment, so that the several reads of one answer share it rather than
// each getting the full time.
ResponseReader::Deadline after(std::chrono::milliseconds limit) {
    return std::chrono::steady_clock::now() + limit;
}

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Takes numeric addresses only, trying IPv4 before IPv6; a host name such as "localhost" throws.
// Both pointers view the same storage, and the form that parses decides the family and the length.
SocketAddress socket_address(const std::string& address, int port) {
    SocketAddress out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        out.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        out.length = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("not an address: " + address);
    }
    return out;
}

} // namespace

int connect_loopback(int port, const std::string& address, std::optional<int> receive_buffer,
                     const std::string& source) {
    const SocketAddress target = socket_address(address, port);
    const int fd = ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because TCP settles its window scaling in the handshake.
    if (fd >= 0 && receive_buffer) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
    }
    if (fd >= 0 && !source.empty()) {
        // Port 0 fixes the source address but leaves the source port to the kernel.
        const SocketAddress from = socket_address(source, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from.storage), from.length) != 0) {
            // The text is taken first, since `close` may overwrite errno.
            const std::string error = std::strerror(errno);
            ::close(fd);
            throw std::runtime_error("bind to " + source + ": " + error);
        }
    }
    // A failed `socket` ends here too: the steps above were skipped, so errno is still its own.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.length) != 0) {
        const std::string error = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("connect to " + address + ":" + std::to_string(port) + ": " + error);
    }
    // Small writes go out at once instead of waiting for earlier ones to be acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// If connecting throws, the destructor does not run; `connect_loopback` has closed the descriptor
// by then.
HttpClient::HttpClient(int port, const std::string& address, const std::string& source)
    : fd_(connect_loopback(port, address, std::nullopt, source)), port_(port), reader_(fd_) {}

HttpClient::~HttpClient() {
    ::close(fd_);
}

bool HttpClient::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, so the rest is sent again from where it
        // stopped. MSG_NOSIGNAL makes a closed peer an error here rather than a SIGPIPE that would
        // end the test program.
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

std::optional<HttpResponse> HttpClient::read_response(bool to_head, std::chrono::milliseconds limit) {
    // Set once, outside the loop, so interim answers do not extend the limit.
    const auto deadline = after(limit);
    for (;;) {
        // The reader has to know about HEAD, whose answer may state a length yet carries no body.
        auto response = reader_.head(deadline, to_head);
        if (!response) {
            return std::nullopt;
        }
        if (response->status < 200) {
            continue; // an interim answer (100 Continue) is followed by the real one
        }
        auto body = reader_.rest(deadline);
        if (!body) {
            return std::nullopt;
        }
        response->body = std::move(*body);
        return response;
    }
}

std::optional<int> HttpClient::read_interim(std::chrono::milliseconds limit) {
    // Reads one head of whatever status and no body. After a 100, the final answer is still to be
    // fetched with `read_response`.
    const auto response = reader_.head(after(limit));
    if (!response) {
        return std::nullopt;
    }
    return response->status;
}

std::optional<HttpResponse> HttpClient::request(const std::string& method, const std::string& target,
                                                const Headers& headers, const std::string& body,
                                                std::chrono::milliseconds limit) {
    std::string head = method + " " + target + " HTTP/1.1\r\n";
    // Headers the caller gives take precedence over the ones made here, so a test can send an odd
    // Host or length.
    if (!has_header(headers, "host")) {
        head += "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    }
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    // An empty POST still says "Content-Length: 0", while an empty GET says nothing. With
    // Transfer-Encoding given, no length is added and the body must already be encoded, as it is
    // sent unchanged.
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
    return reader_.wait_closed(after(limit));
}

std::optional<HttpResponse> http_request(int port, const std::string& method, const std::string& target,
                                         const Headers& headers, const std::string& body,
                                         std::chrono::milliseconds limit) {
    // The connection lasts for this one exchange and closes on return, even if the server would
    // keep it open.
    HttpClient client(port);
    return client.request(method, target, headers, body, limit);
}

} // namespace varnel_test
