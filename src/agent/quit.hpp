#pragma once
// The agent's full quit: the first `Quit`, whichever client sends it, starts the `quit` thread once; later
// ones do nothing. That thread ends the relay link (which closes its relay connection with 1000 "Varnel
// quit"; waiting at most 3 s for it), stops the server the agent started, stops a separately installed
// server job (the unit `varnel-server.service`, else `legacy.varnel.server.service`) and leaves the marker
// `server-stopped-by-quit` naming its unit, so that the desktop app's next start brings that job back
// (quit_restore.hpp), deletes `agent.sock` and ends the process with status 0.

#include "platform/session/services.hpp"
#include "relay/command.hpp"
#include "relay/tunnel/command_queue.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace varnel_desktop::agent {

struct QuitSteps {
    std::filesystem::path socket;
    std::chrono::milliseconds relay_wait{3000};
    std::chrono::milliseconds relay_poll{50};
    // Stops the server the agent started, if any, and keeps another from being started.
    std::function<void()> stop_server = [] {};
    // The user's service manager, for the server job; none: the process-wide one.
    platform::session::services::Jobs* jobs = nullptr;
    // Where the marker goes; none: no marker is written (the job is stopped all the same).
    std::optional<std::filesystem::path> marker;
    // Ends the process; tests give their own.
    std::function<void()> end = [] { std::_Exit(0); };
};

// Copies share the flags.
class QuitAction {
public:
    QuitAction(std::shared_ptr<relay::tunnel::CommandQueue> commands,
               std::shared_ptr<std::atomic<bool>> relay_done, QuitSteps steps);

    // Starts the `quit` thread unless a quit has started already.
    void operator()() const;

private:
    std::shared_ptr<relay::tunnel::CommandQueue> commands_;
    std::shared_ptr<std::atomic<bool>> relay_done_;
    std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const QuitSteps> steps_;
};

// The body of the `quit` thread.
void quit_agent(relay::tunnel::CommandQueue& commands, const std::atomic<bool>& relay_done,
                const QuitSteps& steps);

} // namespace varnel_desktop::agent
