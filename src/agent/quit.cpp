#include "agent/quit.hpp"

#include "agent/threads.hpp"
#include "platform/agent_log.hpp"

#include <cstdlib>
#include <thread>

namespace varnel_desktop::agent {

QuitAction::QuitAction(Sender<relay::Command> commands, std::shared_ptr<std::atomic<bool>> relay_done,
                       QuitSteps steps)
    : commands_(std::move(commands)), relay_done_(std::move(relay_done)),
      steps_(std::make_shared<const QuitSteps>(std::move(steps))) {}

void QuitAction::operator()() const {
    if (started_->exchange(true)) {
        return;
    }
    start_thread("quit", [commands = commands_, done = relay_done_, steps = steps_] {
        quit_agent(commands, *done, *steps);
    });
}

void quit_agent(const Sender<relay::Command>& commands, const std::atomic<bool>& relay_done,
                const QuitSteps& steps) {
    agent_log::line("agent: quitting completely");
    if (commands.send(relay::Command{relay::Command::Quit{}})) {
        const auto until = std::chrono::steady_clock::now() + steps.relay_wait;
        while (!relay_done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(steps.relay_poll);
        }
    }
    steps.stop_server();
    std::error_code ignored;
    std::filesystem::remove(steps.socket, ignored);
    agent_log::line("agent: quit");
    steps.end();
}

} // namespace varnel_desktop::agent
