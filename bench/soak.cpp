// The server under a mixed load for a bounded time, on loopback: recordings streaming their chunks (some out
// of order), typed messages, event-feed subscribers that read and some that never do, idle connections and
// slow ones that send their request a byte at a time, and now and then uploads that hold as much ahead of a
// missing chunk as a recording may. Prints the server's resident memory every few seconds (with the part that
// is its heap and stacks, apart from its program's pages), then the p50/p99 of `/health` and of a typed
// message under the load, and the memory once the load has ended, so that what the load made the server hold
// can be told from what it keeps.
//
//   build/bench/soak [--seconds N]      (default 180)

#include "loopback.hpp"
#include "tests/support/built_paths.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;
using namespace std::chrono_literals;

// The server's resident memory, in MiB: all of it, and the part that is its own (heap and stacks) rather than
// pages of its program and libraries, which it takes in once as it first runs each part of them.
struct Resident {
    double total = 0;
    double anonymous = 0;

    std::string text() const {
        return fmt::format("{:.1f} MiB (heap and stacks {:.1f} MiB)", total, anonymous);
    }
};

Resident resident(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Resident r;
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            r.total = std::atof(line.c_str() + 6) / 1024.0;
        } else if (line.starts_with("RssAnon:")) {
            r.anonymous = std::atof(line.c_str() + 8) / 1024.0;
        }
    }
    return r;
}

// Latencies gathered by several threads.
class Latencies {
public:
    void add(Clock::duration d) {
        std::lock_guard lock(mutex_);
        values_.push_back(millis(d));
    }
    std::string summary() {
        std::lock_guard lock(mutex_);
        if (values_.empty()) {
            return "none";
        }
        return fmt::format("{} requests, p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms", values_.size(),
                           percentile(values_, 0.5), percentile(values_, 0.99), percentile(values_, 1.0));
    }

private:
    std::mutex mutex_;
    std::vector<double> values_;
};

std::string capture_id(int worker, int n) {
    return fmt::format("{:08x}-0000-4000-8000-{:012x}", worker + 1, n);
}

struct Load {
    Load(int p, std::string t) : port(p), token(std::move(t)) {}

    int port;
    std::string token;
    std::atomic<bool> stop{false};
    Latencies health;
    Latencies messages;
    std::atomic<int> recordings{0};
    std::atomic<int> held_rounds{0}; // rounds of uploads sent up to their budget and one chunk beyond it
    std::atomic<int> failures{0};

    // Counts a request that was not answered as it should have been; the first few are said.
    void failed(const std::string& what, std::optional<int> status) {
        if (++failures <= 10) {
            std::fprintf(stderr, "bench/soak: %s answered %s\n", what.c_str(),
                         status ? std::to_string(*status).c_str() : "nothing");
        }
    }

    // Sleeps in small steps; false once the load is to stop.
    bool pause(std::chrono::milliseconds d) const {
        for (auto until = Clock::now() + d; Clock::now() < until;) {
            if (stop) {
                return false;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(20ms, until - Clock::now()));
        }
        return !stop;
    }
};

void health_checks(Load& load) {
    Client client(load.port, load.token);
    while (load.pause(50ms)) {
        const auto asked = Clock::now();
        if (const auto status = client.request("GET", "/health", ""); status == 200) {
            load.health.add(Clock::now() - asked);
        } else {
            load.failed("GET /health", status);
        }
    }
}

void typed_messages(Load& load) {
    Client client(load.port, load.token);
    for (int n = 0; load.pause(200ms); ++n) {
        const auto asked = Clock::now();
        const auto status =
            client.request("POST", "/messages", fmt::format(R"({{"text":"soak message {}"}})", n));
        if (status == 201) {
            load.messages.add(Clock::now() - asked);
        } else {
            load.failed("POST /messages", status);
        }
    }
}

// Recordings of ten half-second chunks at the pace of speech, every fifth pair of chunks swapped.
void recordings(Load& load, int worker) {
    Client client(load.port, load.token);
    std::string audio(16000, '\0');
    for (std::size_t i = 0; i < audio.size(); i += 2) {
        audio[i] = static_cast<char>((i * 7) % 64); // quiet noise
    }
    for (int n = 0; !load.stop; ++n) {
        const std::string id = capture_id(worker, n);
        const std::string created = fmt::format(
            R"({{"id":"{}","device":"soak {}","startedAt":"2026-03-01T10:00:00.000Z"}})", id, worker);
        if (const auto status = client.request("POST", "/captures", created); status != 201) {
            load.failed("POST /captures", status);
            load.pause(1s);
            continue;
        }
        constexpr int chunks = 10;
        for (int c = 0; c < chunks && load.pause(500ms); ++c) {
            const int seq = c % 5 == 3 ? c + 1 : (c % 5 == 4 ? c - 1 : c);
            const std::string target = fmt::format("/captures/{}/chunks?seq={}", id, seq);
            if (const auto status = client.request("POST", target, audio, "application/octet-stream");
                status != 200) {
                load.failed("POST " + target, status);
            }
        }
        client.request("POST", fmt::format("/captures/{}/end", id),
                       fmt::format(R"({{"chunkCount":{}}})", chunks));
        ++load.recordings;
    }
}

// Every 60 s, uploads that each send as many 512 KiB chunks ahead of their missing first one as a recording
// may hold, and one more, which must be refused (413); then the missing chunk, which writes them all, and the
// end. The chunks are digital silence, which the speech helper passes over and the server discards.
void held_bursts(Load& load, int uploads) {
    Client client(load.port, load.token);
    constexpr int held_chunks = 4; // 2 MiB, all one recording may hold ahead of a gap
    const std::string silence(524288, '\0');
    for (int round = 0; load.pause(round == 0 ? 20s : 60s); ++round) {
        for (int u = 0; u < uploads; ++u) {
            const std::string id = capture_id(100 + u, round);
            const std::string created = fmt::format(
                R"({{"id":"{}","device":"soak upload","startedAt":"2026-03-01T10:00:00.000Z","queued":true}})",
                id);
            if (const auto status = client.request("POST", "/captures", created); status != 201) {
                load.failed("POST /captures (upload)", status);
                continue;
            }
            for (int seq = 1; seq <= held_chunks + 1; ++seq) {
                const std::string target = fmt::format("/captures/{}/chunks?seq={}", id, seq);
                const auto status = client.request("POST", target, silence, "application/octet-stream");
                if (status != (seq <= held_chunks ? 200 : 413)) {
                    load.failed("POST " + target, status);
                }
            }
        }
        ++load.held_rounds;
        for (int u = 0; u < uploads; ++u) {
            const std::string id = capture_id(100 + u, round);
            const std::string target = fmt::format("/captures/{}/chunks?seq=0", id);
            if (const auto status = client.request("POST", target, silence, "application/octet-stream");
                status != 200) {
                load.failed("POST " + target, status);
            }
            client.request("POST", fmt::format("/captures/{}/end", id),
                           fmt::format(R"({{"chunkCount":{}}})", held_chunks + 1));
        }
    }
}

// Feed subscribers: some read everything, the others never read and are opened again now and then, as
// clients that went away would be.
void feeds(Load& load, int readers, int stalled) {
    const std::string subscribe =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + load.token + "\r\n\r\n";
    const auto open = [&](bool small) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (small) {
            const int bytes = 2048;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(load.port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        try {
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                throw std::runtime_error("connect failed");
            }
            send_all(fd, subscribe);
            return fd;
        } catch (const std::exception&) {
            ::close(fd);
            return -1;
        }
    };
    std::vector<int> reading(static_cast<std::size_t>(readers), -1);
    std::vector<int> never(static_cast<std::size_t>(stalled), -1);
    Clock::time_point reopened{}; // long ago: they are opened at once
    char buffer[65536];
    while (load.pause(10ms)) {
        for (int& fd : reading) {
            if (fd < 0) {
                fd = open(false);
                continue;
            }
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    ::close(fd);
                    fd = -1;
                }
                if (n <= 0) {
                    break;
                }
            }
        }
        if (Clock::now() - reopened > 60s) {
            for (int& fd : never) {
                if (fd >= 0) {
                    ::close(fd);
                }
                fd = open(true);
            }
            reopened = Clock::now();
        }
    }
    for (const int fd : reading) {
        ::close(fd);
    }
    for (const int fd : never) {
        ::close(fd);
    }
}

// Connections that send nothing, and connections that send their request a byte every 200 ms; each opened
// again when the server ends it.
void idle_and_slow(Load& load, int idle, int slow) {
    std::vector<int> quiet(static_cast<std::size_t>(idle), -1);
    std::vector<std::pair<int, std::size_t>> trickling(static_cast<std::size_t>(slow), {-1, 0});
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    char buffer[4096];
    while (load.pause(200ms)) {
        for (int& fd : quiet) {
            if (fd >= 0 && readable(fd, 0ms) && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                ::close(fd);
                fd = -1;
            }
            if (fd < 0) {
                try {
                    fd = connect_to(load.port, true);
                } catch (const std::exception&) {
                    fd = -1;
                }
            }
        }
        for (auto& [fd, sent] : trickling) {
            if (fd >= 0 && readable(fd, 0ms)) {
                ::close(fd); // answered or ended: start over
                fd = -1;
            }
            if (fd < 0) {
                try {
                    fd = connect_to(load.port, true);
                    sent = 0;
                } catch (const std::exception&) {
                    continue;
                }
            }
            if (sent < request.size() && ::send(fd, request.data() + sent, 1, MSG_NOSIGNAL) == 1) {
                ++sent;
            }
        }
    }
    for (const int fd : quiet) {
        ::close(fd);
    }
    for (const auto& [fd, sent] : trickling) {
        ::close(fd);
    }
}

int seconds_from(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds" && std::atoi(argv[i + 1]) > 0) {
            return std::atoi(argv[i + 1]);
        }
    }
    return 180;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const int seconds = seconds_from(argc, argv);
        constexpr int recorders = 4;
        constexpr int readers = 20;
        constexpr int stalled = 50;
        constexpr int idle = 200;
        constexpr int slow = 20;
        constexpr int uploads = 4;
        raise_open_files(readers + stalled + idle + slow + recorders + 64);
        ::signal(SIGPIPE, SIG_IGN);

        const fs::path dir = fs::temp_directory_path() / ("varnel-bench-soak-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string token = random_token();
        std::optional<Server> server(
            std::in_place, dir, token,
            std::vector<std::string>{std::string("VARNEL_STT_BIN=") + varnel_test::built::stt_bin});
        Load load(server->port(), token);
        const pid_t pid = server->pid();
        std::this_thread::sleep_for(1s);
        const Resident at_start = resident(pid);
        std::printf(
            "load: %d recordings at a time, typed messages, %d feed readers, %d feed subscribers that "
            "never read, %d idle and %d slow connections, and every 60 s %d uploads holding 2 MiB each "
            "ahead of a missing chunk, for %d s\n",
            recorders, readers, stalled, idle, slow, uploads, seconds);
        std::printf("resident memory at start: %s\n", at_start.text().c_str());

        std::vector<std::thread> threads;
        threads.emplace_back(health_checks, std::ref(load));
        threads.emplace_back(typed_messages, std::ref(load));
        for (int w = 0; w < recorders; ++w) {
            threads.emplace_back(recordings, std::ref(load), w);
        }
        threads.emplace_back(feeds, std::ref(load), readers, stalled);
        threads.emplace_back(idle_and_slow, std::ref(load), idle, slow);
        threads.emplace_back(held_bursts, std::ref(load), uploads);

        Resident peak = at_start;
        const auto began = Clock::now();
        while (Clock::now() - began < std::chrono::seconds(seconds)) {
            std::this_thread::sleep_for(5s);
            const Resident now = resident(pid);
            if (now.total > peak.total) {
                peak = now;
            }
            std::printf("%4.0f s  resident %s\n", std::chrono::duration<double>(Clock::now() - began).count(),
                        now.text().c_str());
            std::fflush(stdout);
        }
        load.stop = true;
        for (auto& thread : threads) {
            thread.join();
        }
        std::printf("/health under load: %s\n", load.health.summary().c_str());
        std::printf("typed message under load: %s\n", load.messages.summary().c_str());
        std::printf("recordings streamed: %d; rounds of uploads held to their budget: %d; failed requests "
                    "(or a budget not kept): %d\n",
                    load.recordings.load(), load.held_rounds.load(), load.failures.load());

        // Once every connection is gone, what the load made the server hold should go with it.
        Resident after;
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(5s);
            after = resident(pid);
            std::printf("after the load +%2d s  resident %s\n", 5 * (i + 1), after.text().c_str());
        }
        std::printf("resident memory: start %s, peak %s, 30 s after the load %s\n", at_start.text().c_str(),
                    peak.text().c_str(), after.text().c_str());
        server.reset();
        fs::remove_all(dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/soak: %s\n", e.what());
        return 1;
    }
}
