/*
 * Places the socket in the app folder and derives the lock's path from the socket's.
 */
#include "agent/control/paths.hpp"

#include "platform/files/folders.hpp"

namespace varnel_desktop::agent::control {

std::optional<std::filesystem::path> socket_path() {
    const auto folder = platform::files::app_folder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "agent.sock";
}

// Follows the given path: /x/agent.sock gives /x/agent.lock.
std::filesystem::path lock_path(const std::filesystem::path& socket) {
    return socket.parent_path() / "agent.lock";
}

} // namespace varnel_desktop::agent::control
