// One host on the home network that holds connections to the real agent's home listener, slowly or idly,
// beside a watch at another address: the watch still pairs, and its requests are still answered. Both hosts
// are loopback addresses: 127.0.0.1 floods, the watch comes from 127.0.0.2.

#include "home_agent_fixture.hpp"
#include "tests/support/eventually.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <poll.h>
#include <stop_token>

namespace {

using agent_test::state_where;
using varnel_test::eventually;
using varnel_test::HttpClient;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view watch_address = "127.0.0.2";

// A client that connected and may have been closed since.
class Held {
public:
    Held(int port, const std::string& from)
        : fd_(varnel_test::connect_loopback(port, "127.0.0.1", {}, from)) {}
    ~Held() { ::close(fd_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Whether the listener closed it (or answered it, which comes to the same for a flooder).
    bool ended() const {
        pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
        return ::poll(&p, 1, 0) > 0;
    }
    bool send_byte(char byte) const { return ::send(fd_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1; }

private:
    int fd_;
};

// Keeps `count` connections from one address open, each sending its request head one byte a second, and
// opens a new one in place of every one the listener ends.
class SlowFlood {
public:
    SlowFlood(int port, std::string from, std::size_t count)
        : thread_([this, port, from = std::move(from), count](const std::stop_token& stop) {
              run(stop, port, from, count);
          }) {}

    int rounds() const { return rounds_.load(); }

private:
    void run(const std::stop_token& stop, int port, const std::string& from, std::size_t count) {
        static constexpr std::string_view head =
            "GET /health HTTP/1.1\r\nhost: mac\r\nx-pad: aaaaaaaa\r\n\r\n";
        std::vector<std::unique_ptr<Held>> held(count);
        std::vector<std::size_t> sent(count, 0);
        while (!stop.stop_requested()) {
            for (std::size_t i = 0; i < count; ++i) {
                if (!held[i] || held[i]->ended() || sent[i] + 1 >= head.size()) {
                    held[i].reset();
                    sent[i] = 0;
                    try {
                        held[i] = std::make_unique<Held>(port, from);
                    } catch (const std::exception&) {
                        continue; // the listener's queue is full: again in a second
                    }
                }
                if (held[i]->send_byte(head[sent[i]])) {
                    ++sent[i];
                }
            }
            ++rounds_;
            std::this_thread::sleep_for(1s); // the flood's own pace: one byte a second on each
        }
    }

    std::atomic<int> rounds_{0};
    std::jthread thread_;
};

class AgentHomeFlood : public agent_test::HomeAgent {
protected:
    AgentHomeFlood() : watch_routes_(watch_, lan_port_, std::string(watch_address)) {}

    // The listener's own /health from the watch's address, on a fresh connection; how long the answer took.
    std::optional<Clock::duration> timed_health() {
        const auto began = Clock::now();
        HttpClient client(lan_port_, "127.0.0.1", std::string(watch_address));
        const auto answer = client.request("GET", "/health");
        if (!answer || answer->status != 200 || answer->body != "ok") {
            return std::nullopt;
        }
        return Clock::now() - began;
    }

    // The watch's sealed /health through to the server; how long the answer took.
    std::optional<Clock::duration> timed_forward() {
        const auto began = Clock::now();
        const auto answer = watch_routes_.forward({.method = "GET", .path = "/health"});
        if (!answer || answer->status != 200) {
            return std::nullopt;
        }
        return Clock::now() - began;
    }

    // Asks `times` times, both ways; the slowest answer, or none when one went unanswered.
    std::optional<Clock::duration> slowest_of(int times) {
        Clock::duration slowest{};
        for (int i = 0; i < times; ++i) {
            const auto health = timed_health();
            const auto forward = timed_forward();
            if (!health || !forward) {
                ADD_FAILURE() << "request " << i << " went unanswered: health " << health.has_value()
                              << ", forward " << forward.has_value();
                return std::nullopt;
            }
            slowest = std::max({slowest, *health, *forward});
        }
        return slowest;
    }

    static long long ms(Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    varnel_test::HomeRoutes watch_routes_;
};

TEST_F(AgentHomeFlood, EightySlowConnectionsFromOneAddressLeaveAWatchAtAnotherPairingAndAnswered) {
    ASSERT_NO_FATAL_FAILURE(start_agent({{"VARNEL_URL", server_url()}}));
    const SlowFlood flood(lan_port_, "127.0.0.1", 80);
    ASSERT_TRUE(eventually([&] { return flood.rounds() >= 3; }));

    ASSERT_NO_FATAL_FAILURE(pair(watch_routes_));
    const auto slowest = slowest_of(10);
    ASSERT_TRUE(slowest);
    std::cout
        << "beside 80 slow connections from one address, the watch's slowest of 20 requests was answered "
           "in "
        << ms(*slowest) << " ms\n";
    EXPECT_LT(*slowest, 2s);
}

TEST_F(AgentHomeFlood, FiveHundredIdleConnectionsFromManyAddressesLeaveTheWatchAnswered) {
    ASSERT_NO_FATAL_FAILURE(start_agent({{"VARNEL_URL", server_url()}}));
    ASSERT_NO_FATAL_FAILURE(pair(watch_routes_));

    // Four from each of 125 addresses: none over its own limit, together far over the listener's.
    std::vector<std::unique_ptr<Held>> idle;
    for (int i = 0; i < 500; ++i) {
        idle.push_back(std::make_unique<Held>(lan_port_, "127.0.1." + std::to_string(1 + i / 4)));
    }
    // The listener has had them all: some are closed already.
    ASSERT_TRUE(eventually([&] {
        return std::ranges::any_of(idle, [](const auto& held) { return held->ended(); });
    })) << agent_->err();

    const auto slowest = slowest_of(5);
    ASSERT_TRUE(slowest);
    std::cout << "beside 500 idle connections, the watch's slowest of 10 requests was answered in "
              << ms(*slowest) << " ms\n";
    const auto still_open = std::ranges::count_if(idle, [](const auto& held) { return !held->ended(); });
    std::cout << still_open << " of the 500 idle connections were still open\n";
}

} // namespace
