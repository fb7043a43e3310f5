#pragma once
// Quit Completely, the desktop app's side: stop the agent client from starting an agent again, tell the
// running agent to quit on a connection of its own, and wait until the agent has gone (it closes every
// connection as it exits). The menu action runs it away from the UI thread and quits the app once it
// returns, whatever happened.
//
// It blocks for at most about 21 s: up to 6 s while the agent client is starting an agent (so an agent just
// started gets the `Quit` too), then up to 15 s for the agent to close the connection. Nothing running, or no
// app folder, returns at once with no message.

#include "agent/client/client.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace varnel_desktop::agent::client {

struct QuitTimings {
    std::chrono::milliseconds start_settle{6000}; // for the agent client's start in progress
    std::chrono::milliseconds settle_poll{50};
    std::chrono::milliseconds close_wait{15000}; // for the agent to close the connection after `Quit`
};

// Sets `flags.quitting` and quits the agent at `socket`. Answers the message it also writes to standard
// error as "quit: {}" (no time): "couldn't ask the agent to quit: {}" with the system's error text, or "the
// agent didn't quit in time"; none when the agent went, or none ran.
[[nodiscard]] std::optional<std::string>
quit_agent(Flags& flags, const std::optional<std::filesystem::path>& socket, const QuitTimings& timings = {});

// With the process-wide flags and the user's socket.
[[nodiscard]] std::optional<std::string> quit_agent();

} // namespace varnel_desktop::agent::client
