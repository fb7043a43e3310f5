#pragma once
// What the benchmarks that drive the real server share: the server started on a fresh data directory with its
// output in a file, loopback connections, and the figures they print.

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
// run. Start it before any thread.
class Server {
public:
    pid_t pid() const { return pid_; }

    Server(const fs::path& dir, const std::string& token, const std::vector<std::string>& env)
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
            char program[] = VARNEL_DESKTOP_BIN;
            char server[] = "--server";
            char* argv[] = {program, server, nullptr};
            ::execve(program, argv, envp.data());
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
