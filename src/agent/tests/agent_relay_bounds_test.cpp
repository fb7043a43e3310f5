// What a hostile or broken relay can make the real agent hold, on loopback: a relay that stops reading while
// it floods requests, two relays that keep sending the account to each other, a flood of frames that don't
// decode, and one device's flood ahead of another device's request. Each test prints its figures.

#include "agent_relay_fixture.hpp"
#include "tests/support/eventually.hpp"

#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

using agent_test::AgentRelay;
using varnel_test::eventually;
using varnel_test::RelayDouble;
namespace relay = varnel_desktop::relay;
namespace proto = varnel_relay_proto;
using Header = proto::Header;
using namespace std::chrono_literals;

constexpr std::string_view phone_id = "dev-phone-1";

// The sanitizer build keeps freed memory aside for a while (its quarantine, 256 MB by default): with a small
// one, the agent's resident size is what it holds, not what it freed.
const varnel_test::ServerProcess::Env sanitizer_env{{"ASAN_OPTIONS", "quarantine_size_mb=4:detect_leaks=0"}};

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS").
std::size_t status_kb(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoul(line.substr(field.size() + 1));
        }
    }
    return 0;
}

// Waits until the double has written all it was given, or its writes made no progress for a while (the agent
// no longer reads).
void wait_until_sent_or_held(const RelayDouble& relay) {
    std::size_t before = relay.written();
    for (;;) {
        if (eventually([&] { return relay.all_sent(); }, 2s)) {
            return;
        }
        const std::size_t now = relay.written();
        if (now == before) {
            return;
        }
        before = now;
    }
}

proto::Bytes req_from(std::string_view device, std::uint64_t rid, proto::Bytes body = {}) {
    return proto::Frame{.header = {Header::Req{.rid = rid, .device_id = std::string(device)}},
                        .body = std::move(body)}
        .encode();
}

class AgentRelayBounds : public AgentRelay {
protected:
    void start_connected() {
        save_prefs(true, relay_);
        ASSERT_NO_FATAL_FAILURE(start_agent(sanitizer_env));
        ASSERT_TRUE(wait_for_status({relay::Status::Connected{}})) << agent_->err();
    }
};

TEST_F(AgentRelayBounds, ARelayThatReadsNothingWhileItFloodsHoldsTheAgentWithinItsBudget) {
    ASSERT_NO_FATAL_FAILURE(start_connected());
    const std::size_t start_kb = status_kb(agent_->pid(), "VmHWM");
    relay_.stop_reading();
    // 600 000 small requests, some 30 MB, for eight devices nobody paired, in turn: each would be answered.
    constexpr std::size_t devices = 8;
    constexpr std::size_t rounds = 75;
    constexpr std::size_t per_round = 1'000;
    for (std::size_t round = 0; round < rounds; ++round) {
        for (std::size_t device = 0; device < devices; ++device) {
            relay_.send_many(req_from(fmt::format("dev-flood-{}", device), 1), per_round);
        }
    }
    wait_until_sent_or_held(relay_);
    // The relay takes nothing: it is left after a minute, and connected to again. Mostly by the stall limit,
    // once the agent's writes back up; but a loaded kernel that dropped part of the flood for want of receive
    // memory (each tiny message its own segment) can hold the relay's sends back in retransmission waits
    // longer than that, and then the relay, sending nothing either, is left by the silence limit.
    EXPECT_TRUE(eventually(
        [&] {
            const auto log = agent_->err();
            return log.find("relay: The relay stopped taking what Varnel sends") != std::string::npos ||
                   log.find("relay: The relay stopped responding") != std::string::npos;
        },
        180s))
        << agent_->err();
    const std::size_t peak_kb = status_kb(agent_->pid(), "VmHWM");
    std::cout << "agent peak RSS: " << start_kb / 1024 << " MB at the start, " << peak_kb / 1024
              << " MB under the flood (" << relay_.written() << " of " << devices * rounds * per_round
              << " requests taken)\n";
    EXPECT_LT(peak_kb, start_kb + 50 * 1024);
    EXPECT_TRUE(agent_->running());
}

TEST_F(AgentRelayBounds, TwoRelaysThatMoveTheAccountToEachOtherGetFewerThanTwoHandshakesASecond) {
    RelayDouble other;
    relay_.refuse(421, {{"x-varnel-relay-url", other.url()}});
    other.refuse(421, {{"x-varnel-relay-url", relay_.url()}});
    save_prefs(true, relay_);
    ASSERT_NO_FATAL_FAILURE(start_agent(sanitizer_env));
    ASSERT_TRUE(relay_.wait_for_handshakes(1)) << agent_->err();
    // A window of the agent's own waits: a loaded machine only makes it slower.
    constexpr auto window = 10s;
    std::this_thread::sleep_for(window);
    const std::size_t handshakes = relay_.handshakes().size() + other.handshakes().size();
    const std::string log = agent_->err();
    std::size_t waits = 0;
    for (auto at = log.find("moving there after a wait"); at != std::string::npos;
         at = log.find("moving there after a wait", at + 1)) {
        ++waits;
    }
    std::cout << "421 loop: " << handshakes << " handshakes in " << window.count() << " s ("
              << static_cast<double>(handshakes) / static_cast<double>(window.count()) << " a second), "
              << waits << " waits\n";
    EXPECT_LT(handshakes, 2 * static_cast<std::size_t>(window.count()));
    EXPECT_LE(handshakes, (3 + 1) * (waits + 1)) << "three moves, then a wait";
}

TEST_F(AgentRelayBounds, AFloodOfFramesThatDontDecodeAddsLittleToTheLog) {
    ASSERT_NO_FATAL_FAILURE(start_connected());
    const std::size_t start = agent_->err().size();
    relay_.send_many({}, 200'000);
    ASSERT_TRUE(eventually([&] { return relay_.all_sent() || relay_.ended() > 0; }, 120s));
    // The agent has read what it was going to: a request after it is still answered, on this connection or
    // the next.
    relay_.send({.header = {Header::Req{.rid = 5, .device_id = "dev-nobody"}}, .body = {}});
    ASSERT_TRUE(relay_.wait_for([](const proto::Frame& f) {
        return f.header.kind == Header::Kind(Header::Err{.rid = 5, .error = "unknown_device"});
    })) << agent_->err().substr(0, 4000);
    const std::size_t grown = agent_->err().size() - start;
    std::cout << "agent log: " << grown << " bytes more after 200,000 frames that don't decode\n";
    EXPECT_LT(grown, 1U << 20);
    EXPECT_NE(agent_->err().find("relay: The relay sent too many frames that can't be read"),
              std::string::npos);

    ASSERT_TRUE(app_->write("\"Quit\"\n"));
    EXPECT_EQ(agent_->wait_exit(), 0);
    EXPECT_NE(
        agent_->err().find("relay: undecodable frame (0 bytes) … 100 more like this in the last minute"),
        std::string::npos)
        << agent_->err().substr(start, 4000);
}

TEST_F(AgentRelayBounds, ADevicesRequestAfterAnotherDevicesFloodIsAnsweredInItsTurn) {
    varnel_test::DeviceSim phone{"Ada's iPhone"};
    ASSERT_NO_FATAL_FAILURE(pair_through_the_relay(phone, std::string(phone_id)));
    ASSERT_NO_FATAL_FAILURE(start_connected());
    // The watch sends requests that can't be opened, each answered with an error, while the relay takes no
    // answers: in batches, until the agent says the watch's answers fill its budget (more than the kernel's
    // buffers, a few MB, hold). Then the phone asks for /health and the relay reads again.
    constexpr std::size_t flood = 400'000;
    constexpr std::size_t batch = 5'000;
    const auto dropping = [&] {
        return agent_->err().find("dev-watch-1's answers aren't being taken") != std::string::npos;
    };
    relay_.stop_reading();
    // Each batch goes once the agent has read the one before: what it holds unread is no more than a batch,
    // so that the flood is no longer than the agent needs to fill its budget, however slowly it reads.
    std::size_t flooded = 0;
    while (flooded < flood && !dropping()) {
        relay_.send_many(req_from(agent_test::watch_id, 1, proto::Bytes(16, 0x2a)), batch);
        flooded += batch;
        ASSERT_TRUE(eventually([&] { return relay_.all_read() || dropping(); }, 300s)) << agent_->err();
    }
    EXPECT_TRUE(dropping()) << "the watch's answers are bounded";
    // The rest of the last batch is turned away while the watch is still backed up: it is not left to be
    // answered after the relay reads again.
    ASSERT_TRUE(eventually([&] { return relay_.all_read(); }, 300s)) << agent_->err();
    const auto request = phone.seal_request({.method = "GET", .path = "/health"});
    relay_.send(
        {.header = {Header::Req{.rid = 9, .device_id = std::string(phone_id)}}, .body = request.envelope});
    const auto asked = std::chrono::steady_clock::now();
    relay_.read_again();
    // What the kernel's buffers already hold of the watch's answers comes first, and on a loaded machine
    // under the sanitizers that takes a while to read: the test judges the order, not the time.
    const auto answered = relay_.wait_for(
        [](const proto::Frame& f) {
            return f.header.kind == Header::Kind(Header::Res{.rid = 9}) ||
                   f.header.kind == Header::Kind(Header::Err{.rid = 9, .error = "busy"});
        },
        0, 5min);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(answered) << agent_->err();
    ASSERT_TRUE(varnel_test::is<Header::Res>(*answered));
    const auto health = phone.open_response(request.id, answered->body);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    const auto frames = relay_.received();
    const auto at = static_cast<std::size_t>(std::ranges::find(frames, *answered) - frames.begin());
    std::cout << "the phone's answer came after " << at << " answers to the watch's " << flooded
              << " requests, " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after the relay read again\n";
    EXPECT_LT(at, flooded) << "not behind the watch's whole backlog";
}

} // namespace
