#pragma once
// The background agent's one WebSocket to the relay service, kept up for as long as the relay is on: it
// connects with the account's token, serves the connection (relay frames both ways through a `Conn`, the
// agent's commands, the busy-registration retries), follows a move to another relay of the same account
// service (at most three in a row, then after a wait), waits 1, 2, 4, 8, 16, then 30 s after failures (from
// 1 s again once a connection has stayed up for a minute), shows the link's state, and closes with 1000
// "Varnel quit" when the agent quits. What it holds for the relay is bounded: answers not yet written (see
// outbox.hpp; while they hold their budget the socket is not read), a relay that takes no frame for a minute
// is left, and so is one that sends a hundred frames that don't decode; repeated log lines are folded.
// Commands that come while no connection is open are carried out without the relay (home pairing, removals)
// or dropped (notifications).
//
//     tunnel::Tunnel link(config_watch, commands, shared);
//     link.start();                               // the thread "relay", with the runtime "relay-rt"
//     commands->push({relay::Command::Quit{}});   // or link.stop(), which does the same and waits
//     link.join();
//
// The agent's own `relay` thread calls `tunnel::run` instead, which does the same on the calling thread.

#include "common/async/watch.hpp"
#include "relay/command.hpp"
#include "relay/config.hpp"
#include "relay/shared.hpp"
#include "relay/tunnel/command_queue.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace varnel_desktop::relay::tunnel {

// The waits of the link; tests give shorter ones.
struct TunnelTimes {
    std::chrono::milliseconds connect{std::chrono::seconds(15)};
    std::chrono::milliseconds silence{std::chrono::seconds(60)}; // with nothing received, sent or commanded
    std::chrono::milliseconds close{std::chrono::seconds(2)};
    std::chrono::milliseconds settle{600};                          // after a configuration change
    std::chrono::milliseconds first_delay{std::chrono::seconds(1)}; // after a failure, doubling
    std::chrono::milliseconds longest_delay{std::chrono::seconds(30)};
    std::chrono::milliseconds stall{std::chrono::seconds(60)};  // for one frame to be taken by the relay
    std::chrono::milliseconds steady{std::chrono::seconds(60)}; // up this long, the waits begin again at 1 s
};

// Moves to another relay in a row, without a connection in between, before a wait as after a failure.
inline constexpr unsigned move_limit = 3;
// Frames that don't decode on one connection before it is ended.
inline constexpr std::size_t bad_frame_limit = 100;

// Carries out a command while no connection is open; `server_url` is the local server's address.
void offline(Shared& shared, const relay::Command& command, std::string_view server_url);

// Runs the link on the calling thread, with a runtime "relay-rt" of its own, until a `Quit` command or until
// the command queue is closed and empty; `user_agent` as for `Tunnel`.
void run(varnel::async::Watch<Config> config, std::shared_ptr<CommandQueue> commands,
         std::shared_ptr<Shared> shared, TunnelTimes times = {}, std::optional<std::string> user_agent = {});

class Tunnel {
public:
    // `user_agent` is sent with the handshake (platform::build_info::client() by default).
    Tunnel(varnel::async::Watch<Config> config, std::shared_ptr<CommandQueue> commands,
           std::shared_ptr<Shared> shared, TunnelTimes times = {},
           std::optional<std::string> user_agent = {});
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;
    // stop()
    ~Tunnel();

    void start();
    // Asks the link to quit (a `Quit` command) and waits until it has finished.
    void stop();
    // Waits until the link has finished.
    void join();
    bool finished() const { return finished_.load(); }

private:
    varnel::async::Watch<Config> config_;
    std::shared_ptr<CommandQueue> commands_;
    std::shared_ptr<Shared> shared_;
    TunnelTimes times_;
    std::string user_agent_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

} // namespace varnel_desktop::relay::tunnel
