#pragma once
// What the relay benchmark runs against beside the real server (loopback.hpp): a watch paired with this
// computer's relay state (the device simulator), the home listener in front of the server on loopback, the
// relay double with the real tunnel connected to it, and a small keep-alive HTTP/1.1 connection to send
// requests on.

#include "relay/command_queue.hpp"
#include "relay/lan_listener.hpp"
#include "relay/runtime.hpp"
#include "relay/shared.hpp"
#include "relay/tunnel.hpp"
#include "tests/support/device/device_sim.hpp"
#include "tests/support/relay/relay_double.hpp"

#include <atomic>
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

// Pairs the watch with the relay state under this id.
void pair(varnel_desktop::relay::tunnel::Shared& shared, varnel_test::DeviceSim& device,
          const std::string& device_id);

// The relay state with one paired watch, and the home listener in front of the server.
class PairedHome {
public:
    PairedHome(const std::filesystem::path& dir, const std::string& server_url);
    ~PairedHome();

    const varnel_test::DeviceSim& device() const { return device_; }
    int listener_port() const { return listener_->port(); }
    const std::shared_ptr<varnel_desktop::relay::tunnel::Shared>& shared() const { return shared_; }

private:
    varnel_desktop::relay::Runtime runtime_;
    std::shared_ptr<varnel_desktop::relay::tunnel::Shared> shared_;
    varnel_test::DeviceSim device_{"Bench Watch"};
    std::unique_ptr<varnel_desktop::relay::lan::Listener> listener_;
};

// The relay double on loopback and the agent's tunnel connected to it, serving the same watch through the
// same relay state as the home listener: a request goes to the tunnel in a `req` frame, as a relay passes on
// what a watch sent from anywhere. Its watch is a second one (each may send only so many requests in ten
// minutes). Like a relay, the double pings the tunnel while it waits (the agent sends
// no keep-alive of its own and leaves a relay that stays silent for a minute).
class RelayedHome {
public:
    RelayedHome(const PairedHome& home, const std::string& server_url);
    ~RelayedHome();
    RelayedHome(const RelayedHome&) = delete;
    RelayedHome& operator=(const RelayedHome&) = delete;

    // Sends the watch's sealed request as the relay would and waits for the tunnel's answer: the sealed
    // response of its `res` frame; none for an `err` frame or when no answer came.
    std::optional<varnel_relay_proto::Bytes> exchange(std::span<const std::uint8_t> envelope);
    const varnel_test::DeviceSim& device() const { return device_; }

private:
    varnel_test::DeviceSim device_{"Bench Watch Away"};
    varnel_test::RelayDouble relay_;
    std::shared_ptr<varnel_desktop::relay::tunnel::CommandQueue> commands_;
    std::atomic<std::uint64_t> next_rid_{1};
    std::unique_ptr<varnel_desktop::relay::tunnel::Tunnel> link_;
    std::jthread pings_; // last: stopped first
};

} // namespace varnel_bench
