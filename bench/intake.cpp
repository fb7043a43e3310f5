// How fast chunks of many recordings streamed at once are acknowledged. Starts the real server on a fresh
// data directory with the scripted speech helper (so the figures are the intake's own, not the decoder's),
// then streams RECORDINGS (default 200) recordings at once in real time: 16 kHz mono 16-bit audio, one 0.5 s
// chunk (16000 bytes) per request per recording, for SECONDS (default 20) seconds each; a chunk counts once
// the server acknowledged it, which it does only once the chunk is on the disk. Prints the p50/p99 chunk
// latency and the throughput, beside the raw cost of appending 16000 bytes and `fdatasync` on the same disk,
// measured in the same run.
//
//   build/bench/intake          (RECORDINGS=… SECONDS=… to change the load; DIR=… for another disk)

#include "loopback.hpp"
#include "tests/support/built_paths.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace bench;

constexpr std::size_t chunk_bytes = 16000; // 0.5 s of 16 kHz mono 16-bit audio
constexpr auto chunk_period = std::chrono::milliseconds(500);

std::string capture_id(int n) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    return id;
}

// One kept-alive connection, asking one request at a time.
class Connection {
public:
    explicit Connection(int port) : fd_(connect_to(port, true)) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The status of the answer; its body is read and dropped.
    int ask(const std::string& method, const std::string& target, const std::string& token,
            const std::string& content_type, const std::string& body) {
        const std::string head = method + " " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                 "\r\nContent-Type: " + content_type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        send_all(fd_, head + body);
        return read_answer();
    }

private:
    void fill() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw std::runtime_error("the server closed the connection");
            }
            in_.append(buffer, static_cast<std::size_t>(n));
            return;
        }
    }

    int read_answer() {
        std::size_t end = 0;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
            fill();
        }
        const std::string head = in_.substr(0, end);
        std::size_t length = 0;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (const auto at = lower.find("content-length:"); at != std::string::npos) {
            length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
        }
        while (in_.size() < end + 4 + length) {
            fill();
        }
        in_.erase(0, end + 4 + length);
        return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    }

    int fd_;
    std::string in_;
};

// The anchor: appending one chunk's bytes to a file of the data folder's disk and waiting for `fdatasync`,
// `runs` times one after another, or every `pause` until `stop` is set.
std::vector<double> raw_fdatasync(const fs::path& dir, int runs,
                                  std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                                  const std::atomic<bool>* stop = nullptr) {
    const fs::path path = dir / (stop != nullptr ? "fdatasync-during.pcm" : "fdatasync.pcm");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot write in " + dir.string());
    }
    const std::string bytes(chunk_bytes, '\x01');
    std::vector<double> times;
    for (int i = 0; stop != nullptr ? !stop->load() : i < runs; ++i) {
        std::this_thread::sleep_for(pause);
        const auto start = Clock::now();
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fdatasync(fd) != 0) {
            throw std::runtime_error("write or fdatasync failed");
        }
        times.push_back(millis(Clock::now() - start));
    }
    ::close(fd);
    fs::remove(path);
    return times;
}

// What the streams measured, gathered from every thread.
struct Results {
    std::mutex mutex;
    std::vector<double> latencies;
    // Those of every chunk after each recording's first, which comes while the others are being created.
    std::vector<double> streaming;
    std::size_t refused = 0;
    std::string failure;
};

// One recording: created, then a chunk every half second, each sent once the one before was answered.
void stream(int port, const std::string& token, int n, int chunks, Clock::time_point start,
            Results& results) {
    std::vector<double> latencies;
    std::vector<double> streaming;
    std::size_t refused = 0;
    try {
        Connection connection(port);
        const std::string id = capture_id(n);
        const std::string created = "{\"id\":\"" + id + "\",\"device\":\"device " + std::to_string(n) +
                                    "\",\"startedAt\":\"2026-03-01T10:00:00.000Z\"}";
        if (connection.ask("POST", "/captures", token, "application/json", created) != 201) {
            throw std::runtime_error("a capture was not created");
        }
        // Bytes the scripted helper reads as blank text, so that its running transcript stays empty, as a
        // real one stays short: the figures are then the intake's, not those of a transcript that grows with
        // the audio. As samples they still vary, as speech does.
        constexpr std::string_view blank = " \t\n\v\f\r";
        std::string audio(chunk_bytes, ' ');
        for (std::size_t i = 0; i < audio.size(); ++i) {
            audio[i] = blank[(i * 7 + static_cast<std::size_t>(n) + i / 5) % blank.size()];
        }
        for (int seq = 0; seq < chunks; ++seq) {
            std::this_thread::sleep_until(start + seq * chunk_period);
            const auto sent = Clock::now();
            const int status =
                connection.ask("POST", "/captures/" + id + "/chunks?seq=" + std::to_string(seq), token,
                               "application/octet-stream", audio);
            if (status == 200) {
                latencies.push_back(millis(Clock::now() - sent));
                if (seq > 0) {
                    streaming.push_back(latencies.back());
                }
            } else {
                ++refused;
            }
        }
    } catch (const std::exception& e) {
        const std::lock_guard lock(results.mutex);
        results.failure = e.what();
    }
    const std::lock_guard lock(results.mutex);
    results.latencies.insert(results.latencies.end(), latencies.begin(), latencies.end());
    results.streaming.insert(results.streaming.end(), streaming.begin(), streaming.end());
    results.refused += refused;
}

} // namespace

int main() {
    try {
        const int recordings = setting("RECORDINGS", 200);
        const int seconds = setting("SECONDS", 20);
        const int chunks = seconds * 2;
        raise_open_files(static_cast<std::size_t>(recordings) * 2 + 64);
        ::signal(SIGPIPE, SIG_IGN);

        const char* base = std::getenv("DIR");
        const fs::path dir = (base != nullptr ? fs::path(base) : fs::temp_directory_path()) /
                             ("varnel-bench-intake-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::vector<double> sync_before = raw_fdatasync(dir, 200);

        const std::string token = random_token();
        std::optional<Server> server(
            std::in_place, dir, token,
            std::vector<std::string>{std::string("VARNEL_STT_BIN=") + varnel_test::built::fake_stt,
                                     "VARNEL_FAKE_STT_TEXT=a recording"});
        const int port = server->port();

        Results results;
        const auto start = Clock::now() + std::chrono::milliseconds(500);
        std::vector<std::thread> streams;
        for (int n = 0; n < recordings; ++n) {
            // Spread over one period, as devices that started at different times would be.
            const auto offset = chunk_period * n / recordings;
            streams.emplace_back(stream, port, std::cref(token), n, chunks, start + offset,
                                 std::ref(results));
        }
        // The same disk's cost while the server is loaded: other writers' data can make a sync wait.
        std::atomic<bool> loaded_done{false};
        std::vector<double> sync_during;
        std::thread probe(
            [&] { sync_during = raw_fdatasync(dir, 0, std::chrono::milliseconds(100), &loaded_done); });
        for (auto& s : streams) {
            s.join();
        }
        loaded_done = true;
        probe.join();
        const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
        const std::vector<double> sync_after = raw_fdatasync(dir, 200);
        server.reset();
        fs::remove_all(dir);
        if (!results.failure.empty()) {
            std::fprintf(stderr, "bench/intake: %s\n", results.failure.c_str());
            return 1;
        }

        std::vector<double> sync_all = sync_before;
        sync_all.insert(sync_all.end(), sync_after.begin(), sync_after.end());
        const double sync_p50 = percentile(sync_all, 0.5);
        const double p50 = percentile(results.latencies, 0.5);
        const double p99 = percentile(results.latencies, 0.99);
        const double target = 10.0 + sync_p50;
        std::printf(
            "intake benchmark: %d recordings at once, one 0.5 s chunk (%zu bytes) per request, %d s each\n",
            recordings, chunk_bytes, seconds);
        std::printf("  raw append + fdatasync of one chunk on this disk: p50 %.2f ms, p99 %.2f ms "
                    "(before and after the load)\n",
                    sync_p50, percentile(sync_all, 0.99));
        std::printf(
            "    the same, every 100 ms during the load:         p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
            percentile(sync_during, 0.5), percentile(sync_during, 0.99), percentile(sync_during, 1.0));
        std::printf(
            "  chunk acknowledged after:                         p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
            p50, p99, percentile(results.latencies, 1.0));
        std::printf(
            "    after each recording's first chunk:             p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
            percentile(results.streaming, 0.5), percentile(results.streaming, 0.99),
            percentile(results.streaming, 1.0));
        std::printf(
            "  throughput: %.0f chunks/s (%.2f MB/s of audio), %zu chunks acknowledged, %zu refused\n",
            static_cast<double>(results.latencies.size()) / elapsed_s,
            static_cast<double>(results.latencies.size() * chunk_bytes) / elapsed_s / 1e6,
            results.latencies.size(), results.refused);
        std::printf("  target p99 under 10 ms plus one fdatasync (%.2f ms): %s\n", target,
                    p99 < target ? "met" : "not met");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/intake: %s\n", e.what());
        return 1;
    }
}
