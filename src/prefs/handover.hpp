#pragma once
// An agent that the session started from an earlier build's login item (an autostart entry that set
// `XPC_SERVICE_NAME` to `mac.varnel.background` or `legacy.varnel.background`) hands over to the current
// login item: it registers the current entry when it isn't yet and starting at login is on, removes the
// earlier entry, starts the current item's agent, and answers true (this agent must exit) once the new agent
// answers on the control socket within 10 s. Every step that doesn't go on is a line in the agent's log.

#include "prefs/login_item.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::prefs::former {

struct Handover {
    // `XPC_SERVICE_NAME` as this process was started with; none when unset, or when the current login
    // item's argument started it.
    std::optional<std::string> service_name;
    bool bundled = false;
    login_item::Service* login_item = nullptr;
    // The user's autostart folder, which holds the earlier entry; none without one.
    std::optional<std::filesystem::path> autostart;
    // Starts the new login item's agent now; true when it was started.
    std::function<bool()> start;
    // The agent's control socket; none when the app folder can't be found.
    std::optional<std::filesystem::path> socket;
    // The clock and the pause between two tries of the socket, injectable for the tests.
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    std::function<void(std::chrono::milliseconds)> pause;
    // The agent log's line writer (with the time in front).
    std::function<void(std::string_view)> line;
};

// Whether something accepts a connection on the Unix socket at `path` (the connection is closed at once).
bool answers(const std::filesystem::path& path);

// Starts `program --agent --login-item`, as the current entry does, in a session of its own and without this
// process's `XPC_SERVICE_NAME`, without waiting for it.
bool start_login_item_agent(const std::filesystem::path& program);

// True when this agent must exit because the current login item's agent has taken over.
bool agent_handover(bool start_at_login, const Handover& handover);

} // namespace varnel_desktop::prefs::former
