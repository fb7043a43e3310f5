#pragma once
// Where the agent's control socket and its once-per-user lock live: `agent.sock` and `agent.lock` in the app
// folder ($XDG_CONFIG_HOME/Varnel), a folder only the user may enter.

#include <filesystem>
#include <optional>

namespace varnel_desktop::agent::control {

// None when the app folder can't be found.
std::optional<std::filesystem::path> socket_path();

// `agent.lock` beside the socket.
std::filesystem::path lock_path(const std::filesystem::path& socket);

} // namespace varnel_desktop::agent::control
