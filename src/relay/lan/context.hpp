#pragma once
// What the home listener's connections share: the relay state, the configuration, the limits, the blocking
// pool, the counts of open connections and running forwards, and the way to end them all at once.

#include "relay/lan/listener.hpp"
#include "relay/lan/routes.hpp"
#include "serving/channel.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <map>
#include <mutex>
#include <string>

namespace varnel_desktop::relay::lan {

// One open connection as the listener sees it, to end it on stop or to make room for a newer one.
struct Open {
    std::shared_ptr<varnel_serving::Channel> channel;
    std::shared_ptr<boost::asio::cancellation_signal> cancel; // emitted on the channel's strand
    std::shared_ptr<relay::StopSignal> stream;                // while a stream runs
    std::string peer;                                         // the client's key (lan::peer_key)
    bool busy = false; // a request's head is whole: it is being read or served
};

struct Accepting {
    boost::asio::ip::tcp::acceptor acceptor;
};

struct Listener::State {
    State(std::shared_ptr<relay::Shared> shared, varnel::async::Watch<Config> config, Limits limits,
          boost::asio::any_io_executor blocking, std::function<void(std::string_view)> log)
        : shared(std::move(shared)), config(std::move(config)), limits(limits), blocking(std::move(blocking)),
          log(std::move(log)) {}

    std::shared_ptr<relay::Shared> shared;
    varnel::async::Watch<Config> config;
    Limits limits;
    boost::asio::any_io_executor blocking;
    std::function<void(std::string_view)> log;
    std::uint16_t port = 0;
    std::shared_ptr<Accepting> accepting;

    relay::Gauge forwards;

    std::mutex open_lock;
    std::map<std::uint64_t, Open> open;                      // by serial: the oldest first
    std::map<std::string, std::size_t, std::less<>> by_peer; // open connections of each client
    std::uint64_t next_serial = 0;
    bool stopped = false;

    struct Entered {
        std::uint64_t serial;
        std::optional<Open> closed; // the idle connection that gave its place up, for the caller to end
    };
    // Registers a connection. None once the listener stopped, when its client already holds
    // `per_address_limit` connections, or when `connection_limit` are open and every one is busy; at the
    // limit the oldest idle connection gives its place up.
    std::optional<Entered> enter(Open entry);
    void leave(std::uint64_t serial);
    // Open connections, and of those the ones serving a request.
    struct Counts {
        std::size_t open = 0;
        std::size_t busy = 0;
    };
    Counts count();
    // A connection begins (true) or ends (false) serving a request; only an idle one gives its place up.
    void set_busy(std::uint64_t serial, bool busy);
    // The running stream's stop signal, set or cleared; a stream that begins after the stop is stopped.
    void set_stream(std::uint64_t serial, std::shared_ptr<relay::StopSignal> stop);

private:
    // Under `open_lock`: one connection fewer for the client.
    void forget_peer(const std::string& peer);
};

// Answers one request read whole; false when the connection must end after it (no keep-alive, a failed
// write, a stream). `peer` is the client's key for the pairing limits.
boost::asio::awaitable<bool> serve(const std::shared_ptr<Listener::State>& state,
                                   varnel_serving::Channel& channel, std::uint64_t serial,
                                   const std::string& peer, Request request);

// Reads and answers requests until the connection ends; runs on the channel's strand. `peer` is the
// client's key.
boost::asio::awaitable<void> serve_connection(std::shared_ptr<Listener::State> state,
                                              std::shared_ptr<varnel_serving::Channel> channel,
                                              std::uint64_t serial, std::string peer);

} // namespace varnel_desktop::relay::lan
