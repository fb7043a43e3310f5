#pragma once
// The relay tunnel against the relay double on loopback, on the shared state's clock (which moves only when
// the test moves it, and records every wait the link begins), with the scripted local server of the
// forwarding tests.

#include "relay/tests/forward_fixture.hpp"
#include "relay/tunnel/tunnel.hpp"
#include "tests/support/relay/relay_double.hpp"

namespace varnel_relay_test {

namespace tunnel = varnel_desktop::relay::tunnel;

using namespace std::chrono_literals;
using Header = proto::Header;
using Command = relay::Command;
using varnel_test::is;
using varnel_test::RelayDouble;

class TunnelFixture : public ForwardFixture {
public:
    relay::Config config_for(const RelayDouble& relay) const {
        return {
            .relay_url = relay.url(), .token = "vrnm_account", .enabled = true, .server_url = server_.url()};
    }
    void start() {
        link_ = std::make_unique<tunnel::Tunnel>(config_, commands_, shared_, times_, "Varnel/0.1.1 (test)");
        link_->start();
    }
    void start_and_wait_connected() {
        start();
        ASSERT_TRUE(wait_for_status({relay::Status::Connected{}}));
    }
    void post(decltype(Command::value) command) { commands_->push(Command{std::move(command)}); }

    bool wait_for_status(const relay::Status& status) {
        return wait_for_state([&](const relay::RelayState& s) { return s.status == status; });
    }
    bool wait_for_pairing(const std::function<bool(const relay::Pairing&)>& test) {
        return wait_for_state([&](const relay::RelayState& s) { return test(s.pairing); });
    }
    // Waits until the link began a wait of this length, after those already looked at.
    bool wait_for_a_wait(std::chrono::milliseconds length) {
        for (;; ++waits_seen_) {
            if (!clock_->wait_for_waits(waits_seen_ + 1)) {
                return false;
            }
            if (clock_->waits()[waits_seen_] == length) {
                ++waits_seen_;
                return true;
            }
        }
    }
    // Forgets what was published and logged so far.
    void forget() {
        const std::lock_guard lock(mutex_);
        published_.clear();
        logs_.clear();
    }
    // A request for a device nobody paired is still answered, and the link never said the relay went quiet.
    void expect_still_served(std::uint64_t rid) {
        relay_.send({.header = {Header::Req{.rid = rid, .device_id = "dev-nobody"}}, .body = {}});
        const auto answered = relay_.wait_for(is<Header::Err>);
        ASSERT_TRUE(answered) << "the connection is still served";
        EXPECT_EQ(answered->header.kind, Header::Kind(Header::Err{.rid = rid, .error = "unknown_device"}));
        for (const auto& state : published()) {
            EXPECT_NE(state.status,
                      (relay::Status{relay::Status::Error{.message = "The relay stopped responding"}}));
        }
    }
    bool logged(std::string_view line) const {
        const auto lines = logs();
        return std::ranges::find(lines, line) != lines.end();
    }

    RelayDouble relay_;
    varnel::async::Watch<relay::Config> config_{config_for(relay_)};
    std::shared_ptr<tunnel::CommandQueue> commands_ = std::make_shared<tunnel::CommandQueue>();
    // The connection's own limit runs on the steady clock; the rest on the test's.
    tunnel::TunnelTimes times_{.connect = 30s};
    std::size_t waits_seen_ = 0;
    // Last: stopped first.
    std::unique_ptr<tunnel::Tunnel> link_;
};

} // namespace varnel_relay_test
