#include "agent/quit.hpp"

#include "agent/server/server_supervision.hpp"
#include "agent/threads.hpp"
#include "platform/logs/agent_log.hpp"
#include "platform/session/services.hpp"
#include "prefs/private_file.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <thread>

namespace varnel_desktop::agent {
namespace {

// The marker holds the unit's name alone, without a line feed. A marker that can't be written only means the
// job is not brought back at the next app start (the service manager starts it at the next login).
void write_marker(const std::optional<std::filesystem::path>& marker, std::string_view unit) {
    // It goes beside the socket: without that folder there is no marker.
    std::error_code ec;
    if (!marker || !std::filesystem::is_directory(marker->parent_path(), ec)) {
        return;
    }
    [[maybe_unused]] const auto written = prefs::write_private(*marker, unit);
}

void stop_server_job(platform::session::services::Jobs& jobs,
                     const std::optional<std::filesystem::path>& marker) {
    const auto label = server::loaded_job(jobs);
    if (!label) {
        return; // the agent's own server needs no restoring: the next agent starts it again
    }
    const auto unit = platform::session::services::unit_of(*label);
    write_marker(marker, unit);
    platform::logs::agent_log::line(fmt::format("agent: stopping {} through systemd", unit));
    if (!jobs.stop(*label)) {
        platform::logs::agent_log::line(fmt::format("agent: couldn't stop {}", unit));
    }
}

} // namespace

QuitAction::QuitAction(std::shared_ptr<relay::tunnel::CommandQueue> commands,
                       std::shared_ptr<std::atomic<bool>> relay_done, QuitSteps steps)
    : commands_(std::move(commands)), relay_done_(std::move(relay_done)),
      steps_(std::make_shared<const QuitSteps>(std::move(steps))) {}

void QuitAction::operator()() const {
    if (started_->exchange(true)) {
        return;
    }
    start_thread("quit", [commands = commands_, done = relay_done_, steps = steps_] {
        quit_agent(*commands, *done, *steps);
    });
}

void quit_agent(relay::tunnel::CommandQueue& commands, const std::atomic<bool>& relay_done,
                const QuitSteps& steps) {
    platform::logs::agent_log::line("agent: quitting completely");
    if (commands.push(relay::Command{relay::Command::Quit{}})) {
        const auto until = std::chrono::steady_clock::now() + steps.relay_wait;
        while (!relay_done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(steps.relay_poll);
        }
    }
    steps.stop_server();
    stop_server_job(steps.jobs != nullptr ? *steps.jobs : platform::session::services::jobs(), steps.marker);
    std::error_code ignored;
    std::filesystem::remove(steps.socket, ignored);
    platform::logs::agent_log::line("agent: quit");
    steps.end();
}

} // namespace varnel_desktop::agent
