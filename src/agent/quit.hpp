#pragma once
// The agent's quit: the first `Quit`, whichever client sends it, starts the `quit` thread once; later ones do
// nothing. That thread ends the relay link (waiting at most 3 s for it), stops the server the agent started,
// deletes `agent.sock` and ends the process with status 0.

#include "agent/queue.hpp"
#include "records/command.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace varnel_desktop::agent {

struct QuitSteps {
    std::filesystem::path socket;
    std::chrono::milliseconds relay_wait{3000};
    std::chrono::milliseconds relay_poll{50};
    // Stops the server the agent started, if any, and keeps another from being started.
    std::function<void()> stop_server = [] {};
    // Ends the process; tests give their own.
    std::function<void()> end = [] { std::_Exit(0); };
};

// Copies share the flags.
class QuitAction {
public:
    QuitAction(Sender<relay::Command> commands, std::shared_ptr<std::atomic<bool>> relay_done,
               QuitSteps steps);

    // Starts the `quit` thread unless a quit has started already.
    void operator()() const;

private:
    Sender<relay::Command> commands_;
    std::shared_ptr<std::atomic<bool>> relay_done_;
    std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<const QuitSteps> steps_;
};

// The body of the `quit` thread.
void quit_agent(const Sender<relay::Command>& commands, const std::atomic<bool>& relay_done,
                const QuitSteps& steps);

} // namespace varnel_desktop::agent
