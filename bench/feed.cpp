// How long one posted message takes to reach every subscriber of the event feed. Starts the real server on a
// fresh data directory, connects SUBSCRIBERS (default 1000) streams to GET /events, then posts MESSAGES
// (default 20) typed messages one at a time and times, for each subscriber, the arrival of the announcement
// that carries the message. Prints the median and 99th percentile over every subscriber and message, and the
// same figures of the time until the last subscriber had it.
//
//   build/bench/feed            (SUBSCRIBERS=… MESSAGES=… to change the counts)

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <random>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// One stream per subscriber needs a descriptor of its own, far beyond the usual soft limit of 1024.
void raise_open_files(std::size_t needed) {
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

std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 64; ++i) {
        token += "0123456789abcdef"[device() % 16];
    }
    return token;
}

// The server, started with its output in a file; killed at the end.
class Server {
public:
    Server(const fs::path& dir, const std::string& token) : log_(dir / "server.log") {
        const fs::path data = dir / "data";
        const std::vector<std::string> env{"VARNEL_PORT=0",
                                           "VARNEL_DATA_DIR=" + data.string(),
                                           "VARNEL_TOKEN=" + token,
                                           "VARNEL_STT_BIN=" VARNEL_STT_BIN,
                                           "VARNEL_LOG=warn,server=info",
                                           "HOME=" + dir.string(),
                                           "PATH=/usr/bin:/bin"};
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            std::vector<char*> envp;
            for (const auto& e : env) {
                envp.push_back(const_cast<char*>(e.c_str()));
            }
            envp.push_back(nullptr);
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

int connect_to(int port, bool blocking) {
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

void send_all(int fd, const std::string& bytes) {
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

struct Subscriber {
    int fd = -1;
    std::string seen; // what arrived since the last message was found
    bool ready = false;
    std::optional<Clock::time_point> arrived;
};

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main() {
    try {
        const int count = setting("SUBSCRIBERS", 1000);
        const int messages = setting("MESSAGES", 20);
        raise_open_files(static_cast<std::size_t>(count) + 64);
        ::signal(SIGPIPE, SIG_IGN);

        const fs::path dir = fs::temp_directory_path() / ("varnel-bench-feed-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string token = random_token();
        std::optional<Server> server(std::in_place, dir, token);
        const int port = server->port();

        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        std::vector<Subscriber> subscribers(static_cast<std::size_t>(count));
        const std::string subscribe =
            "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
            "Authorization: Bearer " +
            token + "\r\n\r\n";
        for (std::size_t i = 0; i < subscribers.size(); ++i) {
            subscribers[i].fd = connect_to(port, false);
            epoll_event event{};
            event.events = EPOLLIN | EPOLLOUT;
            event.data.u64 = i;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, subscribers[i].fd, &event);
        }

        // Reads whatever arrived; `marker` is what a subscriber waits for.
        std::vector<epoll_event> events(256);
        std::vector<bool> asked(subscribers.size(), false);
        const auto pump = [&](const std::string& marker, int timeout_ms) {
            const int n = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), timeout_ms);
            const auto now = Clock::now();
            for (int k = 0; k < n; ++k) {
                const std::size_t i = events[static_cast<std::size_t>(k)].data.u64;
                Subscriber& s = subscribers[i];
                if (!asked[i] && (events[static_cast<std::size_t>(k)].events & EPOLLOUT) != 0) {
                    send_all(s.fd, subscribe);
                    asked[i] = true;
                    epoll_event in{};
                    in.events = EPOLLIN;
                    in.data.u64 = i;
                    ::epoll_ctl(poller, EPOLL_CTL_MOD, s.fd, &in);
                }
                char buffer[65536];
                for (;;) {
                    const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, 0);
                    if (got <= 0) {
                        if (got == 0) {
                            throw std::runtime_error("a stream ended");
                        }
                        break;
                    }
                    const std::size_t from =
                        s.seen.size() > marker.size() ? s.seen.size() - marker.size() : 0;
                    s.seen.append(buffer, static_cast<std::size_t>(got));
                    if (!s.arrived && s.seen.find(marker, from) != std::string::npos) {
                        s.arrived = now;
                        s.seen.clear();
                    }
                }
            }
        };

        const auto connecting = Clock::now();
        for (std::size_t ready = 0; ready < subscribers.size();) {
            pump("event: model", 1000);
            ready = 0;
            for (auto& s : subscribers) {
                s.ready = s.ready || s.arrived.has_value();
                ready += s.ready ? 1 : 0;
            }
            if (Clock::now() - connecting > std::chrono::seconds(60)) {
                throw std::runtime_error("only " + std::to_string(ready) + " streams opened");
            }
        }
        std::printf("%d subscribers connected in %.0f ms\n", count, millis(Clock::now() - connecting));

        std::vector<double> each;
        std::vector<double> all;
        const int poster = connect_to(port, true);
        for (int m = 0; m < messages; ++m) {
            for (auto& s : subscribers) {
                s.arrived.reset();
                s.seen.clear();
            }
            const std::string marker = "feed bench message " + std::to_string(m) + " ";
            const std::string body = R"({"text":")" + marker + R"(."})";
            const std::string post =
                "POST /messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            const auto posted = Clock::now();
            send_all(poster, post);
            std::size_t reached = 0;
            while (reached < subscribers.size()) {
                pump(marker, 1000);
                reached = static_cast<std::size_t>(std::count_if(
                    subscribers.begin(), subscribers.end(), [](const Subscriber& s) { return s.arrived; }));
                if (Clock::now() - posted > std::chrono::seconds(30)) {
                    throw std::runtime_error("message " + std::to_string(m) + " reached only " +
                                             std::to_string(reached) + " subscribers");
                }
            }
            double last = 0;
            for (const auto& s : subscribers) {
                const double ms = millis(*s.arrived - posted);
                each.push_back(ms);
                last = std::max(last, ms);
            }
            all.push_back(last);
            char answer[4096];
            (void)::recv(poster, answer, sizeof answer, 0); // the 201, read before the next post
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        std::printf("one message to each subscriber (%zu arrivals): median %.2f ms, p99 %.2f ms\n",
                    each.size(), percentile(each, 0.5), percentile(each, 0.99));
        std::printf("one message to all %d subscribers (%d messages): median %.2f ms, p99 %.2f ms\n", count,
                    messages, percentile(all, 0.5), percentile(all, 0.99));
        for (auto& s : subscribers) {
            ::close(s.fd);
        }
        ::close(poster);
        ::close(poller);
        server.reset();
        fs::remove_all(dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/feed: %s\n", e.what());
        return 1;
    }
}
