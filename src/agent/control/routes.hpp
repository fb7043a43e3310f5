#pragma once
// Where each command read on the control socket goes. None is answered directly: its effects show in later
// state lines.
//     pairing and device commands   the relay link's command queue, bounded: the client waits while it is
//                                   full (dropped once the relay link has ended)
//     ReloadPrefs                   apply, at once, before the next line is read
//     Quit                          the quit action (only the first starts the full quit)
//     CheckForUpdates, InstallUpdate the updater
// `NotifyReply` tells every paired device of a reply: only the agent's own replies thread may send it, so a
// socket client's one is refused.

#include "agent/config/apply.hpp"
#include "relay/command.hpp"
#include "relay/tunnel/command_queue.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace varnel_desktop::agent::control {

enum class UpdateRequest { check = 0, install = 1 };

struct Routes {
    std::shared_ptr<relay::tunnel::CommandQueue> relay;
    config::Apply apply;
    std::function<void()> quit;
    std::function<void(UpdateRequest)> updater;
    std::function<void(std::string_view)> log;
};

// Whether the command goes on the relay link's queue, where a client waits for room first.
bool goes_to_relay(const relay::Command& command);

// Acts on one command of a socket client; `bytes`, the length of its line, counts against the queue's budget.
void route(const relay::Command& command, const Routes& routes, std::size_t bytes = 0);

} // namespace varnel_desktop::agent::control
