/*
 * Builds the agent's socket path from the app folder, passing on its absence as none.
 */
#include "agent/paths.hpp"

#include "platform/folders.hpp"

namespace varnel_desktop::agent {

std::optional<std::filesystem::path> socket_path() {
    const auto folder = platform::app_folder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "agent.sock";
}

// Only the folder of `socket` counts; its file name is ignored.
std::filesystem::path lock_path(const std::filesystem::path& socket) {
    return socket.parent_path() / "agent.lock";
}

} // namespace varnel_desktop::agent
