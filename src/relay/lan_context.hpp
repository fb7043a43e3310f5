#pragma once
// What the home listener's connections share: the relay state, the configuration, the limits, the blocking
// pool, the counts of open connections and running forwards, and the way to end them all at once.

#include "relay/lan_listener.hpp"
#include "relay/lan_routes.hpp"
#include "relay/lan_wire.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <map>
#include <mutex>

namespace varnel_desktop::relay::lan {

// One open connection as the listener sees it, to end it on stop.
struct Open {
    std::shared_ptr<Wire> wire;
    std::shared_ptr<boost::asio::cancellation_signal> cancel; // emitted on the wire's strand
    std::shared_ptr<forward::StopSignal> stream;              // while a stream runs
};

struct Accepting {
    boost::asio::ip::tcp::acceptor acceptor;
};

struct Listener::State {
    State(std::shared_ptr<tunnel::Shared> shared, varnel::async::Watch<Config> config, Limits limits,
          boost::asio::any_io_executor blocking, std::function<void(std::string_view)> log)
        : shared(std::move(shared)), config(std::move(config)), limits(limits), blocking(std::move(blocking)),
          log(std::move(log)) {}

    std::shared_ptr<tunnel::Shared> shared;
    varnel::async::Watch<Config> config;
    Limits limits;
    boost::asio::any_io_executor blocking;
    std::function<void(std::string_view)> log;
    std::uint16_t port = 0;
    std::shared_ptr<Accepting> accepting;

    tunnel::Gauge connections;
    tunnel::Gauge forwards;

    std::mutex open_lock;
    std::map<std::uint64_t, Open> open; // by serial
    std::uint64_t next_serial = 0;
    bool stopped = false;

    // Registers a connection; none once the listener stopped.
    std::optional<std::uint64_t> enter(Open entry);
    void leave(std::uint64_t serial);
    // The running stream's stop signal, set or cleared; a stream that begins after the stop is stopped.
    void set_stream(std::uint64_t serial, std::shared_ptr<forward::StopSignal> stop);
};

// Answers one request read whole; false when the connection must end after it (no keep-alive, a failed
// write, a stream). `peer` is the client's key for the pairing limits.
boost::asio::awaitable<bool> serve(const std::shared_ptr<Listener::State>& state, Wire& wire,
                                   std::uint64_t serial, const std::string& peer, Request request);

// Reads and answers requests until the connection ends; runs on the wire's strand.
boost::asio::awaitable<void> serve_connection(std::shared_ptr<Listener::State> state,
                                              std::shared_ptr<Wire> wire, std::uint64_t serial);

} // namespace varnel_desktop::relay::lan
