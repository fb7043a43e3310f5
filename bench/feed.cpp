// How long one posted message takes to reach every subscriber of the event feed. Starts the real server on a
// fresh data directory, connects SUBSCRIBERS (default 1000) streams to GET /events, then posts MESSAGES
// (default 20) typed messages one at a time and times, for each subscriber, the arrival of the announcement
// that carries the message. Prints the median and 99th percentile over every subscriber and message, the same
// figures of the time until the last subscriber had it, and of the first. The anchor, measured in the same
// run and read the same way: one thread of this program writing an event of the same size to as many loopback
// connections of its own, one after the other.
//
// A subscriber has the message when its bytes are in its socket: the kernel's receive stamp of the bytes
// (SO_TIMESTAMPNS), not the moment this program's one reading thread gets round to the socket, which on
// loopback lags by as much as the fan-out itself. Both are printed; the latter as "read".
//
//   build/bench/feed            (SUBSCRIBERS=… MESSAGES=… to change the counts)

#include "loopback.hpp"
#include "tests/support/built_paths.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace bench;

using Wall = std::chrono::system_clock; // the clock of the kernel's receive stamps

struct Subscriber {
    int fd = -1;
    std::string seen; // what arrived since the last message was found
    std::optional<Clock::time_point> read;
    // The receive stamp of the read that completed the marker: that of a later event when one came in the
    // same read, so never too early.
    std::optional<Wall::time_point> arrived;
};

// Both clocks at once, for the time since an event by either.
struct Moment {
    Clock::time_point steady = Clock::now();
    Wall::time_point wall = Wall::now();
};

// One read off a connection, and the kernel's receive stamp of its bytes when it gave one.
struct Read {
    ssize_t got = 0;
    std::optional<Wall::time_point> stamp;
};

Read read_stamped(int fd, char* buffer, std::size_t size) {
    iovec into{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &into;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    Read read{.got = ::recvmsg(fd, &message, 0), .stamp = std::nullopt};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); read.got > 0 && header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
            read.stamp = Wall::time_point(std::chrono::duration_cast<Wall::duration>(
                std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
        }
    }
    return read;
}

// Many connections read through one epoll set; each waits for a marker to arrive.
class Readers {
public:
    explicit Readers(std::size_t count) : poller_(::epoll_create1(EPOLL_CLOEXEC)), subscribers_(count) {}
    ~Readers() {
        for (auto& s : subscribers_) {
            if (s.fd >= 0) {
                ::close(s.fd);
            }
        }
        ::close(poller_);
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    std::vector<Subscriber>& all() { return subscribers_; }
    // Watches the i-th connection, for writing first when `ask` is to be sent once it is connected.
    void watch(std::size_t i, int fd, std::string ask) {
        subscribers_[i].fd = fd;
        const int on = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
            throw std::runtime_error(std::string("receive stamps: ") + std::strerror(errno));
        }
        asks_.resize(subscribers_.size());
        asks_[i] = std::move(ask);
        epoll_event event{};
        event.events = EPOLLIN | (asks_[i].empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
        event.data.u64 = i;
        ::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &event);
    }

    // Reads whatever arrived; `marker` is what a subscriber waits for.
    void pump(const std::string& marker, int timeout_ms) {
        const int n = ::epoll_wait(poller_, events_.data(), static_cast<int>(events_.size()), timeout_ms);
        const auto now = Clock::now();
        for (int k = 0; k < n; ++k) {
            const epoll_event& ready = events_[static_cast<std::size_t>(k)];
            const std::size_t i = ready.data.u64;
            Subscriber& s = subscribers_[i];
            if (!asks_[i].empty() && (ready.events & EPOLLOUT) != 0) {
                send_all(s.fd, std::exchange(asks_[i], std::string()));
                epoll_event in{};
                in.events = EPOLLIN;
                in.data.u64 = i;
                ::epoll_ctl(poller_, EPOLL_CTL_MOD, s.fd, &in);
            }
            char buffer[65536];
            for (;;) {
                const auto [got, stamp] = read_stamped(s.fd, buffer, sizeof buffer);
                if (got <= 0) {
                    if (got == 0) {
                        throw std::runtime_error("a stream ended");
                    }
                    break;
                }
                const std::size_t from = s.seen.size() > marker.size() ? s.seen.size() - marker.size() : 0;
                s.seen.append(buffer, static_cast<std::size_t>(got));
                if (!s.read && s.seen.find(marker, from) != std::string::npos) {
                    s.read = now;
                    s.arrived = stamp;
                    if (!s.arrived) {
                        throw std::runtime_error("the kernel gave no receive stamp");
                    }
                    s.seen.clear();
                }
            }
        }
    }

    // Pumps until every connection saw the marker; false when `limit` passed first.
    bool reach_all(const std::string& marker, Clock::time_point since, std::chrono::seconds limit) {
        for (;;) {
            pump(marker, 1000);
            if (reached() == subscribers_.size()) {
                return true;
            }
            if (Clock::now() - since > limit) {
                return false;
            }
        }
    }
    std::size_t reached() const {
        return static_cast<std::size_t>(
            std::count_if(subscribers_.begin(), subscribers_.end(),
                          [](const Subscriber& s) { return s.read.has_value(); }));
    }
    void reset() {
        for (auto& s : subscribers_) {
            s.read.reset();
            s.arrived.reset();
            s.seen.clear();
        }
    }

private:
    int poller_;
    std::vector<Subscriber> subscribers_;
    std::vector<std::string> asks_;
    std::vector<epoll_event> events_ = std::vector<epoll_event>(256);
};

// Arrival times of one message at each reader, after it was sent: every arrival, the first and the last.
struct Timings {
    std::vector<double> each;
    std::vector<double> first;
    std::vector<double> all;

    template <typename Since> void add(const std::vector<Subscriber>& readers, Since since) {
        double earliest = std::numeric_limits<double>::max();
        double last = 0;
        for (const auto& s : readers) {
            const double ms = since(s);
            each.push_back(ms);
            earliest = std::min(earliest, ms);
            last = std::max(last, ms);
        }
        first.push_back(earliest);
        all.push_back(last);
    }
    void print(const std::string& name, int count) const {
        const char* what = name.c_str();
        std::printf("%s, one message to each subscriber (%zu arrivals): median %.2f ms, p99 %.2f ms\n", what,
                    each.size(), percentile(each, 0.5), percentile(each, 0.99));
        std::printf("%s, one message to all %d subscribers (%zu messages): median %.2f ms, p99 %.2f ms\n",
                    what, count, all.size(), percentile(all, 0.5), percentile(all, 0.99));
        std::printf("%s, one message to its first subscriber: median %.2f ms, p99 %.2f ms\n", what,
                    percentile(first, 0.5), percentile(first, 0.99));
    }
};

// Both ways of timing one message's arrivals.
struct Arrivals {
    Timings stamped;
    Timings read;

    void add(const std::vector<Subscriber>& readers, const Moment& sent) {
        stamped.add(readers, [&](const Subscriber& s) { return millis(*s.arrived - sent.wall); });
        read.add(readers, [&](const Subscriber& s) { return millis(*s.read - sent.steady); });
    }
    void print(const std::string& what, int count) const {
        stamped.print(what, count);
        read.print(what + ", read", count);
    }
};

// The anchor: this program's own fan-out of `bytes`-long events to `count` loopback connections.
Arrivals raw_fanout(int count, int messages, std::size_t bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, count) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("anchor listener: ") + std::strerror(errno));
    }
    Readers readers(static_cast<std::size_t>(count));
    std::vector<int> writers;
    for (int i = 0; i < count; ++i) {
        readers.watch(static_cast<std::size_t>(i), connect_to(ntohs(address.sin_port), false), {});
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            throw std::runtime_error(std::string("anchor accept: ") + std::strerror(errno));
        }
        const int one = 1;
        ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        writers.push_back(accepted);
    }
    Arrivals timings;
    for (int m = 0; m < messages; ++m) {
        readers.reset();
        const std::string marker = "feed bench message " + std::to_string(m) + " ";
        std::string event = "data: {\"text\":\"" + marker;
        event.resize(std::max(bytes, event.size() + 8), '.');
        event += "\"}\n\n";
        const Moment sent;
        std::thread writer([&] {
            for (const int fd : writers) {
                send_all(fd, event);
            }
        });
        const bool reached = readers.reach_all(marker, sent.steady, std::chrono::seconds(30));
        writer.join();
        if (!reached) {
            throw std::runtime_error("the anchor's message reached only " +
                                     std::to_string(readers.reached()));
        }
        timings.add(readers.all(), sent);
    }
    for (const int fd : writers) {
        ::close(fd);
    }
    ::close(listener);
    return timings;
}

} // namespace

int main() {
    try {
        const int count = setting("SUBSCRIBERS", 1000);
        const int messages = setting("MESSAGES", 20);
        raise_open_files(2 * static_cast<std::size_t>(count) + 64);
        ::signal(SIGPIPE, SIG_IGN);

        const fs::path dir = fs::temp_directory_path() / ("varnel-bench-feed-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string token = random_token();
        std::optional<Server> server(
            std::in_place, dir, token,
            std::vector<std::string>{std::string("VARNEL_STT_BIN=") + varnel_test::built::stt_bin});
        const int port = server->port();

        std::optional<Readers> readers(std::in_place, static_cast<std::size_t>(count));
        const std::string subscribe =
            "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n"
            "Authorization: Bearer " +
            token + "\r\n\r\n";
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            readers->watch(i, connect_to(port, false), subscribe);
        }
        const auto connecting = Clock::now();
        if (!readers->reach_all("event: model", connecting, std::chrono::seconds(60))) {
            throw std::runtime_error("only " + std::to_string(readers->reached()) + " streams opened");
        }
        std::printf("%d subscribers connected in %.0f ms\n", count, millis(Clock::now() - connecting));

        Arrivals timings;
        std::size_t event_bytes = 0;
        const int poster = connect_to(port, true);
        for (int m = 0; m < messages; ++m) {
            readers->reset();
            const std::string marker = "feed bench message " + std::to_string(m) + " ";
            const std::string body = R"({"text":")" + marker + R"(."})";
            const std::string post =
                "POST /messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            const Moment posted;
            send_all(poster, post);
            if (!readers->reach_all(marker, posted.steady, std::chrono::seconds(30))) {
                throw std::runtime_error("message " + std::to_string(m) + " reached only " +
                                         std::to_string(readers->reached()) + " subscribers");
            }
            timings.add(readers->all(), posted);
            char answer[4096];
            const ssize_t got =
                ::recv(poster, answer, sizeof answer, 0); // the 201, read before the next post
            if (got > 0) {
                const std::string_view created(answer, static_cast<std::size_t>(got));
                const auto at = created.find("\r\n\r\n");
                event_bytes = at == std::string_view::npos ? event_bytes : created.size() - at - 4 + 8;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        readers.reset();
        ::close(poster);
        server.reset();
        fs::remove_all(dir);

        timings.print("the server", count);
        raw_fanout(count, messages, std::max<std::size_t>(event_bytes, 64))
            .print("anchor (raw writes)", count);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/feed: %s\n", e.what());
        return 1;
    }
}
