#pragma once
// The one way the agent replaces its own process: the server it started is stopped, then the program at a
// path (the app folder's `bin/varnel-desktop`, never the old image the kernel still maps) is executed with
// the agent's own arguments and environment. The updater and the restart watcher may both decide to restart
// at the same moment; only the first goes on, the other waits for the process to be replaced.
//
//     auto restarter = std::make_shared<update::Restarter>(arguments, [supervisor] { supervisor->stop(); });
//     restarter->restart(channel.app / "bin/varnel-desktop"); // does not return

#include <atomic>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::agent::update {

class Restarter {
public:
    // `arguments`: the process's own, the program name first; `stop_server` returns once the server this
    // agent started has ended.
    Restarter(std::span<const std::string_view> arguments, std::function<void()> stop_server);

    // Logs, stops the server and executes `program`; exits with status 1 when that fails.
    [[noreturn]] void restart(const std::filesystem::path& program);

private:
    std::vector<std::string> arguments_;
    std::function<void()> stop_server_;
    std::atomic<bool> restarting_{false};
};

} // namespace varnel_desktop::agent::update
