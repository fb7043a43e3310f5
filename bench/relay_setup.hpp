#pragma once
// What the relay benchmark runs against beside the real server (loopback.hpp): a watch paired with this
// computer's relay state (the device simulator), the home listener in front of the server on loopback, the
// relay double with the real tunnel connected to it, and a small keep-alive HTTP/1.1 connection to send
// requests on.

#include "relay/lan/listener.hpp"
#include "relay/runtime.hpp"
#include "relay/shared.hpp"
#include "relay/tunnel/command_queue.hpp"
#include "relay/tunnel/tunnel.hpp"
#include "tests/support/device/device_sim.hpp"
#include "tests/support/relay/relay_double.hpp"

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace varnel_bench {

// One kept-alive connection to a loopback port.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    struct Answer {
        int status = 0;
        std::string body;
    };
    // Sends the request and reads its answer, framed by its content-length; none when the connection failed.
    std::optional<Answer> exchange(const std::string& request);

private:
    int fd_;
    std::string pending_;
};

// The relay state, and the home listener in front of the server.
class PairedHome {
public:
    PairedHome(const std::filesystem::path& dir, const std::string& server_url);
    ~PairedHome();

    // A watch freshly paired with the relay state, as the relay pairs one; safe from any thread.
    [[nodiscard]] std::unique_ptr<varnel_test::DeviceSim> pair_watch();
    int listener_port() const { return listener_->port(); }
    const std::shared_ptr<varnel_desktop::relay::Shared>& shared() const { return shared_; }

private:
    varnel_desktop::relay::Runtime runtime_;
    std::shared_ptr<varnel_desktop::relay::Shared> shared_;
    std::atomic<int> watches_{0};
    std::unique_ptr<varnel_desktop::relay::lan::Listener> listener_;
};

// One client's watches. A device may have only so many request ids remembered at once (ten minutes of them),
// more than a real watch sends; a client goes past that with freshly paired watches, so that the figures
// measure forwarding and not that allowance. They are paired up front, enough for the requests the client
// is to send, so that no pairing falls within a timed exchange.
class ClientWatch {
public:
    ClientWatch(PairedHome& home, std::size_t requests);

    // The watch to seal the next request with.
    const varnel_test::DeviceSim& next();

private:
    PairedHome& home_;
    std::deque<std::unique_ptr<varnel_test::DeviceSim>> watches_; // the first in use
    std::size_t sent_ = 0;                                        // by the first
};

// The relay double on loopback and the agent's tunnel connected to it, serving the same watch through the
// same relay state as the home listener: a request goes to the tunnel in a `req` frame, as a relay passes on
// what a watch sent from anywhere. Like a relay, the double pings the tunnel while it waits (the agent sends
// no keep-alive of its own and leaves a relay that stays silent for a minute).
class RelayedHome {
public:
    RelayedHome(const PairedHome& home, const std::string& server_url);
    ~RelayedHome();
    RelayedHome(const RelayedHome&) = delete;
    RelayedHome& operator=(const RelayedHome&) = delete;

    // Sends the watch's sealed request as the relay would and waits for the tunnel's answer: the sealed
    // response of its `res` frame; for an `err` frame its code, or why no answer came.
    std::expected<varnel_relay_proto::Bytes, std::string> exchange(const varnel_test::DeviceSim& watch,
                                                                   std::span<const std::uint8_t> envelope);

private:
    varnel_test::RelayDouble relay_;
    std::shared_ptr<varnel_desktop::relay::tunnel::CommandQueue> commands_;
    std::atomic<std::uint64_t> next_rid_{1};
    std::unique_ptr<varnel_desktop::relay::tunnel::Tunnel> link_;
    std::jthread pings_; // last: stopped first
};

} // namespace varnel_bench
