#pragma once
// What the benchmarks that drive the real server share: the server started on a fresh data directory with its
// output in a file, loopback connections, and the figures they print.

#include "tests/support/built_paths.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

inline int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// One stream per subscriber needs a descriptor of its own, far beyond the usual soft limit of 1024.
inline void raise_open_files(std::size_t needed) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(needed, limit.rlim_cur), limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < needed) {
        throw std::runtime_error("the open-file limit is " + std::to_string(limit.rlim_cur) + ", " +
                                 std::to_string(needed) + " are needed");
    }
}

inline std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 64; ++i) {
        token += "0123456789abcdef"[device() % 16];
    }
    return token;
}

// The server, started with its output in a file; killed at the end. `env` adds to the environment every
// benchmark gives it (its port, data folder, token, log levels, home and path), e.g. the speech helper to
// run; `program` is the build's own unless another build's is given. Start it before any thread.
class Server {
public:
    pid_t pid() const { return pid_; }

    Server(const fs::path& dir, const std::string& token, const std::vector<std::string>& env,
           std::string program = varnel_test::built::desktop_bin)
        : log_(dir / "server.log") {
        std::vector<std::string> all{"VARNEL_PORT=0",
                                     "VARNEL_DATA_DIR=" + (dir / "data").string(),
                                     "VARNEL_TOKEN=" + token,
                                     "VARNEL_LOG=warn,server=info",
                                     "HOME=" + dir.string(),
                                     "PATH=/usr/bin:/bin",
                                     "ASAN_OPTIONS=detect_leaks=0"};
        all.insert(all.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : all) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            char server[] = "--server";
            char* argv[] = {program.data(), server, nullptr};
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
    }
    ~Server() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const {
        const std::string marker = "varnel-server on http://127.0.0.1:";
        for (int tries = 0; tries < 600; ++tries) {
            std::ifstream in(log_);
            std::stringstream text;
            text << in.rdbuf();
            const std::string log = text.str();
            if (const auto at = log.find(marker); at != std::string::npos) {
                return std::atoi(log.c_str() + at + marker.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the server did not start; its log is in " + log_.string());
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

inline int connect_to(int port, bool blocking) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Waits up to `limit` for the socket to be readable.
inline bool readable(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// One kept-alive connection making requests one at a time and reading their whole answers.
class Client {
public:
    Client(int port, std::string token) : port_(port), token_(std::move(token)) {}
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The status of the answer, or none when the connection failed (it is opened again next time).
    std::optional<int> request(const std::string& method, const std::string& target, const std::string& body,
                               const std::string& type = "application/json") {
        try {
            // A kept connection the server has closed while it was idle reads as its end: open another
            // rather than send into it.
            if (fd_ >= 0 && readable(fd_, std::chrono::milliseconds(0))) {
                close();
            }
            if (fd_ < 0) {
                fd_ = connect_to(port_, true);
            }
            std::string text = method + " " + target +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
            if (!body.empty()) {
                text += "Content-Type: " + type + "\r\n";
            }
            text += "\r\n" + body;
            send_all(fd_, text);
            return read_answer();
        } catch (const std::exception&) {
            close();
            return std::nullopt;
        }
    }

    // The body of the last answer.
    const std::string& body() const { return body_; }

private:
    std::optional<int> read_answer() {
        std::string got;
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        char buffer[16384];
        for (;;) {
            if (head_end != std::string::npos && got.size() >= head_end + 4 + length) {
                body_ = got.substr(head_end + 4, length);
                return std::atoi(got.c_str() + 9);
            }
            if (!readable(fd_, std::chrono::seconds(30))) {
                throw std::runtime_error("no answer");
            }
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                throw std::runtime_error("closed");
            }
            got.append(buffer, static_cast<std::size_t>(n));
            if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
                std::string head = got.substr(0, head_end);
                std::transform(head.begin(), head.end(), head.begin(), ::tolower);
                const auto at = head.find("content-length: ");
                length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
            }
        }
    }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int port_;
    std::string token_;
    int fd_ = -1;
    std::string body_;
};

inline double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace bench
