// What forwarding costs a watch's request. Starts the real server on a fresh data directory, pairs simulated
// watches with this computer's relay state (one per client), puts the home listener in front of the server
// and connects the agent's tunnel to the relay double; then sends the same authorized request (GET /captures)
// in each mode: straight to the server as a client on this computer would, sealed through the home listener
// as a watch at home does, and sealed through the relay double and the tunnel as a watch away from home does
// (each answer opened again on the watch's side). For each mode it prints the latency of one request at a
// time (median and 99th percentile over REQUESTS, default 2000) and the requests per second of CLIENTS
// (default 8) clients at once for SECONDS (default 3), then the ratios of each mode to the direct one. Only
// the exchange is timed: what a watch does itself (sealing the request, opening the answer) and the pairing
// of the watches happen outside the clock.
//
//   build/bench/relay            (REQUESTS=… CLIENTS=… SECONDS=… to change the counts)

#include "loopback.hpp"
#include "relay_setup.hpp"
#include "tests/support/built_paths.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <latch>
#include <mutex>
#include <signal.h>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using bench::percentile;
using bench::setting;

// What one request came to: nothing when the expected answer came back, else what came instead.
using Outcome = std::expected<void, std::string>;

// The part of one request that is timed: the exchange alone, started and stopped by the sender around it.
class Stopwatch {
public:
    void start() { began_ = Clock::now(); }
    void stop() { took_ = Clock::now() - began_; }
    double milliseconds() const { return std::chrono::duration<double, std::milli>(took_).count(); }

private:
    Clock::time_point began_;
    Clock::duration took_{};
};

// Sends one request, timing its exchange on the stopwatch.
using Send = std::function<Outcome(Stopwatch&)>;

// One way to send the benchmark's request. `client` makes what one thread sends with, for at most `requests`
// requests (its watches paired already): each call sends one request on its own kept-alive connection (or
// the tunnel's one WebSocket).
struct Mode {
    std::string name;
    std::function<Send(std::size_t requests)> client;
};

struct Figures {
    double p50_ms = 0;
    double p99_ms = 0;
    double per_second = 0;
};

void check(const Mode& mode, const Outcome& outcome, std::string_view when) {
    if (!outcome) {
        throw std::runtime_error(fmt::format("{}: a request failed{}: {}", mode.name, when, outcome.error()));
    }
}

Figures measure(const Mode& mode, int requests, int clients, int seconds) {
    constexpr int warm_up = 100; // connections, caches, the server's proof
    Figures figures;
    Stopwatch timer;
    {
        auto send = mode.client(static_cast<std::size_t>(warm_up + requests));
        for (int i = 0; i < warm_up; ++i) {
            check(mode, send(timer), "");
        }
        std::vector<double> took;
        took.reserve(static_cast<std::size_t>(requests));
        for (int i = 0; i < requests; ++i) {
            check(mode, send(timer), "");
            took.push_back(timer.milliseconds());
        }
        figures.p50_ms = percentile(took, 0.50);
        figures.p99_ms = percentile(took, 0.99);
    }
    // More than any one client sends in the time, so that no watch is paired while the clock runs.
    const auto most = static_cast<std::size_t>(seconds) * 5'000;
    std::vector<Send> senders;
    for (int c = 0; c < clients; ++c) {
        senders.push_back(mode.client(most));
    }
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::mutex failure_lock;
    Outcome failure;
    std::latch ready(clients + 1);
    Clock::time_point began;
    {
        std::vector<std::jthread> threads;
        for (Send& send : senders) {
            threads.emplace_back([&] {
                Stopwatch untimed;
                ready.arrive_and_wait();
                while (!stop.load()) {
                    if (auto outcome = send(untimed); !outcome) {
                        const std::lock_guard lock(failure_lock);
                        failure = std::move(outcome);
                        return;
                    }
                    ++done;
                }
            });
        }
        ready.arrive_and_wait();
        began = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
    }
    check(mode, failure, " under load");
    figures.per_second =
        static_cast<double>(done.load()) / std::chrono::duration<double>(Clock::now() - began).count();
    return figures;
}

std::string get(const std::string& path, const std::string& token) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

Outcome answered(const std::optional<varnel_bench::Connection::Answer>& answer) {
    if (!answer) {
        return std::unexpected("the connection failed");
    }
    if (answer->status != 200) {
        return std::unexpected(fmt::format("HTTP {} {}", answer->status, answer->body));
    }
    return {};
}

Outcome opened(const varnel_test::DeviceSim& watch, const varnel_test::DeviceSim::Sealed& sealed,
               std::span<const std::uint8_t> envelope) {
    const auto answer = watch.open_response(sealed.id, envelope);
    if (!answer) {
        return std::unexpected("the sealed answer did not open");
    }
    if (answer->status != 200) {
        return std::unexpected(fmt::format("the server answered HTTP {} {}", answer->status, answer->body));
    }
    return {};
}

Mode direct_mode(int server_port, const std::string& token) {
    return {"direct", [server_port, token](std::size_t /*requests*/) {
                auto connection = std::make_shared<varnel_bench::Connection>(server_port);
                const std::string request = get("/captures", token);
                return Send([connection, request](Stopwatch& timer) {
                    timer.start();
                    auto answer = connection->exchange(request);
                    timer.stop();
                    return answered(answer);
                });
            }};
}

Mode home_mode(varnel_bench::PairedHome& home) {
    return {"home listener", [&home](std::size_t requests) {
                auto connection = std::make_shared<varnel_bench::Connection>(home.listener_port());
                auto watches = std::make_shared<varnel_bench::ClientWatch>(home, requests);
                return Send([connection, watches](Stopwatch& timer) -> Outcome {
                    const auto& device = watches->next();
                    const auto sealed = device.seal_request({.method = "GET", .path = "/captures"});
                    const std::string body(sealed.envelope.begin(), sealed.envelope.end());
                    const std::string request =
                        "POST /v1/forward HTTP/1.1\r\nx-varnel-device: " + device.device_id() +
                        "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                    timer.start();
                    const auto answer = connection->exchange(request);
                    timer.stop();
                    if (auto outcome = answered(answer); !outcome) {
                        return outcome;
                    }
                    return opened(device, sealed, varnel_test::bytes(answer->body));
                });
            }};
}

// The relay double stands in for the relay service: it hands the sealed request to the tunnel in a `req`
// frame and takes the `res` frame back, on the one WebSocket that all clients share, as a relay does.
Mode tunnel_mode(varnel_bench::PairedHome& home, varnel_bench::RelayedHome& relayed) {
    return {"relay tunnel", [&home, &relayed](std::size_t requests) {
                auto watches = std::make_shared<varnel_bench::ClientWatch>(home, requests);
                return Send([&relayed, watches](Stopwatch& timer) -> Outcome {
                    const auto& device = watches->next();
                    const auto sealed = device.seal_request({.method = "GET", .path = "/captures"});
                    timer.start();
                    const auto answer = relayed.exchange(device, sealed.envelope);
                    timer.stop();
                    if (!answer) {
                        return std::unexpected(answer.error());
                    }
                    return opened(device, sealed, *answer);
                });
            }};
}

} // namespace

int main() {
    try {
        const int requests = setting("REQUESTS", 2000);
        const int clients = setting("CLIENTS", 8);
        const int seconds = setting("SECONDS", 3);
        ::signal(SIGPIPE, SIG_IGN);

        const fs::path dir = fs::temp_directory_path() / ("varnel-bench-relay-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string token = bench::random_token();
        ::setenv("VARNEL_TOKEN", token.c_str(),
                 1); // the forwards' token, after the server proved it holds it
        std::optional<bench::Server> server(
            std::in_place, dir, token,
            std::vector<std::string>{"VARNEL_DESTINATION=echo",
                                     std::string("VARNEL_STT_BIN=") + varnel_test::built::stt_bin});
        const int port = server->port();
        const std::string server_url = "http://127.0.0.1:" + std::to_string(port);
        std::optional<varnel_bench::PairedHome> home(std::in_place, dir, server_url);
        std::optional<varnel_bench::RelayedHome> relayed(std::in_place, *home, server_url);

        const std::vector<Mode> modes{direct_mode(port, token), home_mode(*home),
                                      tunnel_mode(*home, *relayed)};
        std::vector<Figures> figures;
        std::printf("%-16s %10s %10s %12s\n", "mode", "p50 ms", "p99 ms", "requests/s");
        for (const Mode& mode : modes) {
            figures.push_back(measure(mode, requests, clients, seconds));
            std::printf("%-16s %10.3f %10.3f %12.0f\n", mode.name.c_str(), figures.back().p50_ms,
                        figures.back().p99_ms, figures.back().per_second);
        }
        const Figures& anchor = figures.front();
        for (std::size_t i = 1; i < modes.size(); ++i) {
            std::printf("%s / direct: p50 x%.2f (+%.3f ms), p99 x%.2f, requests/s x%.2f\n",
                        modes[i].name.c_str(), figures[i].p50_ms / anchor.p50_ms,
                        figures[i].p50_ms - anchor.p50_ms, figures[i].p99_ms / anchor.p99_ms,
                        figures[i].per_second / anchor.per_second);
        }
        relayed.reset();
        home.reset();
        server.reset();
        fs::remove_all(dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench/relay: %s\n", e.what());
        return 1;
    }
}
