#include "agent/server/stale.hpp"

#include "platform/bundle.hpp"
#include "platform/logs/agent_log.hpp"
#include "platform/processes/pidfd.hpp"
#include "platform/processes/processes.hpp"

#include <csignal>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace varnel_desktop::agent::server::stale {
namespace {

namespace fs = std::filesystem;
namespace processes = platform::processes;

std::optional<fs::path> canonical_path(const fs::path& path) {
    std::error_code ec;
    auto found = fs::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return found;
}

// A process that runs the install's path, but not the file there now, started before the update.
bool runs_replaced_file(const processes::Facts& facts, const fs::path& exe) {
    if (facts.exe != exe) {
        return false;
    }
    const auto now_there = processes::identity_of(exe);
    return !now_there || *now_there != facts.exe_file;
}

// The helpers' own runtime, which only that copy of the app starts.
bool runs_helpers_node(const processes::Facts& facts, const fs::path& exe) {
    return facts.exe == platform::bundle::helpers_of(exe) / "node";
}

void stop(const platform::processes::ProcessHandle& process, const StopSettings& settings) {
    if (!process.signal(SIGTERM)) {
        return; // gone already, or not ours to signal
    }
    if (!process.wait_ended(settings.grace)) {
        [[maybe_unused]] const bool killed = process.signal(SIGKILL);
    }
}

} // namespace

bool in_app(const fs::path& exe) {
    return platform::bundle::in_app_folder(exe);
}

std::optional<Install> Install::current() {
    return at("/proc/self/exe");
}

std::optional<Install> Install::at(const fs::path& exe) {
    auto found = canonical_path(exe);
    if (!found || !in_app(*found)) {
        return std::nullopt;
    }
    return Install(std::move(*found));
}

std::size_t Install::stop_stale(const std::vector<pid_t>& pids, std::string_view component,
                                const StopSettings& settings) const {
    const auto log = settings.log ? settings.log : LogLine(platform::logs::agent_log::line);
    std::size_t stale = 0;
    for (const pid_t pid : pids) {
        if (pid == ::getpid()) {
            continue;
        }
        // The handle first: whatever is learnt next is about the process it holds, or the process is gone.
        const auto process = platform::processes::ProcessHandle::open(pid);
        const auto facts = process ? processes::facts(pid) : std::nullopt;
        if (!facts || !(runs_replaced_file(*facts, exe_) || runs_helpers_node(*facts, exe_))) {
            continue;
        }
        log(fmt::format("{}: pid {} runs {} from before an update; stopping it", component, pid,
                        facts->exe.string()));
        stop(*process, settings);
        ++stale;
    }
    return stale;
}

std::vector<pid_t> agents() {
    return processes::with_command_line("varnel-desktop --agent");
}

std::vector<pid_t> listeners(std::uint16_t port) {
    return processes::listening_on(port);
}

} // namespace varnel_desktop::agent::server::stale
