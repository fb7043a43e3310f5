#pragma once
// Undoing a full quit at the desktop app's next start. A full quit that stopped a separately installed server
// job leaves the marker `server-stopped-by-quit` in the app folder, beside `agent.sock`; the app's start-up
// calls `quit::restore()` once, before its agent client starts: when the marker is there it is deleted and,
// unless a server job runs again already, each server job that has a unit file is started again. A job that
// can't be started is reported on standard error as "couldn't load {label} again after a full quit" (no
// time: these are the desktop app's lines), and the start-up goes on.

#include "platform/session/services.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::agent::client::quit {

// `server-stopped-by-quit` in the app folder; none when that folder can't be found.
[[nodiscard]] std::optional<std::filesystem::path> marker();

// Starts `mac.varnel.server`, then `legacy.varnel.server`, each from its unit file when it has one; answers
// "couldn't load {label}" for each the service manager refused.
[[nodiscard]] std::vector<std::string> reload(platform::session::services::Jobs& jobs);

// What restore did, for its tests.
struct Restored {
    bool marker_found = false;
    std::vector<std::string> messages; // as written to standard error, without the line feed
};

Restored restore(platform::session::services::Jobs& jobs, const std::optional<std::filesystem::path>& marker);

// restore with the user's service manager and marker.
void restore();

} // namespace varnel_desktop::agent::client::quit
