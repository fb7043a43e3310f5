#pragma once
// The home-network listener: plain HTTP/1.1 for a paired watch or phone on the same network as this
// computer, on the relay link's runtime. It answers a health probe, forwards sealed requests to the local
// server, streams its sealed event feed, and serves the three steps of a home pairing; every device payload
// stays sealed end to end. Requests are read strictly: a head of at most 16 384 bytes and 32 headers, no
// `transfer-encoding`, a body limit by path, the head within 5 s of its first byte and the whole request
// within 10 s, at most 8 forwards at once. At most 64 connections are open, at most 8 from one client (one
// IPv4 address, one IPv6 /64); a new connection at the limit takes the place of the oldest idle one, so that
// one client on the network holding connections open cannot keep the others out.
//
//     auto listener = lan::Listener::start(runtime, shared, config, {.port = lan::port_from_env()});
//     if (!listener) { … }   // off, or the port is taken: the log says which, and nothing is advertised
//     listener->stop();       // before runtime.stop()

#include "common/async/watch.hpp"
#include "relay/config.hpp"
#include "relay/forward/local_server.hpp"
#include "relay/forward/stream_local.hpp"
#include "relay/runtime.hpp"
#include "relay/shared.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::lan {

inline constexpr std::size_t connection_limit = 64;
inline constexpr std::size_t per_address_limit = 8;
inline constexpr std::uint64_t forward_limit = 8;
inline constexpr std::size_t head_limit = 16'384;
inline constexpr std::size_t header_count_limit = 32;

// The waits of the listener; tests give shorter ones.
struct Limits {
    std::chrono::milliseconds read = std::chrono::seconds(10);  // a whole request from its first byte, and
                                                                // an idle connection
    std::chrono::milliseconds head = std::chrono::seconds(5);   // a request's head from its first byte
    std::chrono::milliseconds write = std::chrono::seconds(10); // each write
    std::chrono::milliseconds linger = std::chrono::seconds(2); // reading what a refused client still sends
    forward::LocalLimits local{};
    forward::StreamLimits stream{};
};

struct Settings {
    std::uint16_t port = 8788; // 0 turns the listener off
    std::string address = "0.0.0.0";
    bool any_port = false; // the system chooses a free port in place of `port` (tests)
    Limits limits{};
    std::function<void(std::string_view)> log{};       // the agent log by default
    std::function<void(std::uint16_t)> on_listening{}; // relay_addresses::set_listening_port by default
};

class Listener {
public:
    struct State;

    // Listening, or none when the port is 0 or cannot be bound (each logged: "lan: off (VARNEL_LAN_PORT=0)",
    // "lan: can't listen on :8788: …"). Logs "lan: listening on :8788" and records the port.
    [[nodiscard]] static std::unique_ptr<Listener> start(Runtime& runtime,
                                                         std::shared_ptr<relay::Shared> shared,
                                                         varnel::async::Watch<Config> config,
                                                         Settings settings);

    explicit Listener(std::shared_ptr<State> state);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const;
    std::size_t open_connections() const;
    // Of those, the ones serving a request (the others may give their place up to a new connection).
    std::size_t busy_connections() const;

    // Takes no more connections and ends the open ones: their streams and result waits stop, forwards
    // already sent to the server finish on the blocking pool. Returns at once; safe to call twice.
    void stop();

private:
    std::shared_ptr<State> state_;
};

} // namespace varnel_desktop::relay::lan
