#pragma once
// What the relay benchmark runs against: the real server started on a fresh data directory, a watch paired
// with this computer's relay state (the device simulator), the home listener in front of them on loopback,
// and a small keep-alive HTTP/1.1 connection to send requests on.

#include "relay/lan_listener.hpp"
#include "relay/runtime.hpp"
#include "relay/shared.hpp"
#include "tests/support/device/device_sim.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace varnel_bench {

// The server, started with its output in a file; killed at the end. Start it before any thread.
class Server {
public:
    Server(const std::filesystem::path& dir, const std::string& token);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const; // waits for the server's first line

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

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

// The relay state with one paired watch, and the home listener in front of the server.
class PairedHome {
public:
    PairedHome(const std::filesystem::path& dir, const std::string& server_url);
    ~PairedHome();

    const varnel_test::DeviceSim& device() const { return device_; }
    int listener_port() const { return listener_->port(); }

private:
    varnel_desktop::relay::Runtime runtime_;
    std::shared_ptr<varnel_desktop::relay::tunnel::Shared> shared_;
    varnel_test::DeviceSim device_{"Bench Watch"};
    std::unique_ptr<varnel_desktop::relay::lan::Listener> listener_;
};

std::string random_token();

} // namespace varnel_bench
