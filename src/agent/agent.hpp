#pragma once
// `varnel-desktop --agent`: the long-lived per-user process that keeps the computer reachable for the user's
// devices and answers the desktop app on `agent.sock`.
//
// Start-up, in order: the login item's steps (output to `agent.log`, stepping aside for an agent job, the
// hand-over from an earlier build's login item); the socket path (none: "agent: no config directory"); an
// agent answering there, or holding `agent.lock`, means "agent: already running"; the folder made private
// and a stale socket file removed; the preferences, the relay configuration, the queues and `relay.json`
// loaded; the named threads and the home-network listener on the relay link's runtime (`VARNEL_LAN_PORT`,
// 8788; 0 turns it off); last the main thread's single-threaded runtime: the control socket, the state feed
// and the preferences poller (apply now, then every 2 s after the end of each apply). Every early end is
// status 0.
//
// The `relay` thread runs the relay tunnel (relay/tunnel.hpp) on the configuration watch: the preferences
// turn it on, off or to another relay; it takes every command of the command queue, and once it has ended
// the queue is closed and the relay-done flag set (what the quit waits for).
//
// The `replies` thread follows the server's event feed and tells the paired devices of replies and approval
// requests through the command queue (replies.hpp).
//
// The `server` thread keeps the local server running when the program runs from its app folder
// (server_supervision.hpp). The `usage` thread sends the daily usage counts (usage/usage.hpp), and the
// keep-awake task on the main thread's runtime holds the computer awake as the `keep_awake` preference says
// (awake/awake.hpp), fed through the keep-awake watch. The `updater` thread keeps the app folder up to date
// from the release list and the `update` thread restarts the agent when its program file was replaced
// (update/); the updater's start step runs before any thread. The `diagnostics` thread is not started in this
// build.

#include <chrono>
#include <span>
#include <string_view>

namespace varnel_desktop::agent {

struct RunSettings {
    std::chrono::milliseconds poll_interval{2000};
    // The process's arguments, the program name included (`--login-item` among them: the login item).
    std::span<const std::string_view> arguments;
};

// The agent's body; answers the process's exit status.
int run(RunSettings settings = {});

} // namespace varnel_desktop::agent
