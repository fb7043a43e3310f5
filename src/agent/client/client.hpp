#pragma once
// The desktop app's client of the background agent. It makes sure an agent runs for the user, keeps one
// connection to it on `agent.sock`, writes the commands the app queues, and hands every state line the agent
// writes to the app. No toolkit in here: the app gives one callback and posts what it gets to its UI thread.
//
// Usage, once at the app's start (after quit::restore):
//     agent::client::Client agent([bridge](relay::RelayState state) { bridge->post(std::move(state)); });
//     agent.command(relay::Command{relay::Command::StartPairing{}});   // from any thread, never waits
//     // the preferences observer: agent.command(relay::Command{relay::Command::ReloadPrefs{}});
//
// The callback (`OnState`) is the whole interface to the UI:
// - it is called on the client's own threads, never on the caller's, one call at a time and in order;
// - each call carries a whole state that replaces the previous one (the mirror is replaced, never patched):
//   the agent's newest readable state line, or the error state when no agent can be reached (status `Error`
//   with the reason, nothing else);
// - it must not block: post the value and return. Before the first call the mirror holds initial_state().
//
// The `agent-client` thread works in cycles, the first at once and each later one 2 s after the previous
// ended. A cycle: stop agents of an older install (from an app folder only); connect; when nothing answers,
// start an agent (the first running service job of `mac.varnel.agent`, `legacy.varnel.agent`,
// `mac.varnel.background`, else this program with `--agent`, detached, its output appended to `agent.log`)
// and try again every 200 ms for 5 s; then serve the connection until the agent closes it. Commands queued
// while no connection is open wait, in order, for the next one. Once Quit Completely has begun (`quitting`)
// no agent is started any more and the thread ends at its next cycle.

#include "platform/session/services.hpp"
#include "relay/command.hpp"
#include "relay/relay_state.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varnel_desktop::agent::client {

// Shared by the client and Quit Completely (quit_completely.hpp); written with release, read with acquire.
struct Flags {
    // Set when Quit Completely begins, never cleared: from then on no agent is started.
    std::atomic<bool> quitting{false};
    // True while a cycle that found no agent starts one and waits for its socket.
    std::atomic<bool> starting{false};
};

// The process-wide flags.
Flags& flags();

// The service jobs that may run the agent, in the order they are tried.
inline constexpr std::string_view agent_jobs[] = {"mac.varnel.agent", "legacy.varnel.agent",
                                                  "mac.varnel.background"};

// Status `Connecting`, pairing `Idle`, no devices, the default update state.
[[nodiscard]] relay::RelayState initial_state();
// Status `Error` with `reason`, pairing `Idle`, no devices, the default update state.
[[nodiscard]] relay::RelayState error_state(std::string reason);

using OnState = std::function<void(relay::RelayState)>;

struct Timings {
    std::chrono::milliseconds cycle_pause{2000};
    std::chrono::milliseconds start_wait{5000}; // for the socket of an agent just started
    std::chrono::milliseconds start_poll{200};
    std::chrono::milliseconds command_wait{300}; // how soon a closed connection is noticed at the latest
};

// Each member left empty takes the app's own.
struct Settings {
    std::function<std::optional<std::filesystem::path>()> socket_path; // agent::control::socket_path
    platform::session::services::Jobs* jobs = nullptr;                 // the user's service manager
    Flags* flags = nullptr;                                            // flags()
    std::function<std::expected<std::filesystem::path, std::string>()> executable; // this program
    std::function<std::optional<std::filesystem::path>()> log_folder; // platform::files::log_folder
    std::optional<std::vector<std::string>> environment; // the spawned agent's: this process's own
    std::function<void()> stale_cleanup;                 // stops agents of an older install
    Timings timings;
};

class Client {
public:
    // Starts the `agent-client` thread.
    explicit Client(OnState on_state, Settings settings = {});
    // Closes the connection and ends the thread; the agent keeps running.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Queues a command for the agent; dropped once the thread has ended.
    void command(relay::Command command);

    // The last state handed to the callback (initial_state() before the first).
    [[nodiscard]] relay::RelayState state() const;

    // Whether the thread has ended: after Quit Completely began, at the cycle after that.
    [[nodiscard]] bool ended() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::jthread thread_;
};

// The error text of a cycle whose agent didn't answer in time: "Varnel's background agent didn't start (see
// {}/agent.log)" with the log folder, the home folder written as "~".
[[nodiscard]] std::string not_started_text(const std::filesystem::path& log_folder,
                                           const std::optional<std::filesystem::path>& home);

} // namespace varnel_desktop::agent::client
