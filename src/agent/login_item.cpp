/*
 * Settles how an agent started with the session behaves: whether it counts as a login item, where
 * its output goes, and whether it leaves the work to another process. A login item is known by its
 * command-line argument or by a label in the environment, and the handover is given that label
 * only when the argument is absent. Nothing here ends the process: the functions return true and
 * the caller has to act on it.
 */
#include "agent/login_item.hpp"

#include "agent/control/paths.hpp"
#include "platform/bundle.hpp"
#include "platform/files/folders.hpp"
#include "platform/logs/agent_log.hpp"
#include "platform/logs/log_file.hpp"
#include "platform/session/autostart.hpp"
#include "prefs/former.hpp"
#include "prefs/handover.hpp"
#include "prefs/login_item.hpp"
#include "prefs/private_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace varnel_desktop::agent {

namespace {

bool has_login_item_argument(std::span<const std::string_view> arguments) {
    return std::ranges::find(arguments, prefs::login_item::argument) != arguments.end();
}

// The label an earlier build's login item put in `XPC_SERVICE_NAME`; none when it names none.
std::optional<std::string> earlier_login_item() {
    // getenv gives null for an unset variable, so that is tested before the name is used.
    const char* name = std::getenv("XPC_SERVICE_NAME");
    if (name == nullptr || !prefs::former::is_earlier_login_item(name)) {
        return std::nullopt;
    }
    return std::string(name);
}

} // namespace

bool started_as_login_item(std::span<const std::string_view> arguments) {
    return has_login_item_argument(arguments) || earlier_login_item().has_value();
}

void redirect_output_to_log() {
    // Without a log folder the outputs stay as they were, and nothing is logged.
    const auto folder = platform::files::log_folder();
    if (!folder) {
        return;
    }
    // The folder has to exist before the file in it can be opened.
    if (auto made = prefs::private_dir(*folder); !made) {
        platform::logs::agent_log::line(
            fmt::format("agent: can't log to {}: {}", folder->string(), made.error().message()));
        return;
    }
    // dup2 below makes both outputs refer to this one open file, so they stay usable after `log`
    // goes out of scope and share one append position.
    const auto log = platform::logs::log_file::open_for_append(*folder / "agent.log");
    if (!log) {
        platform::logs::agent_log::line(fmt::format("agent: {}", log.error()));
        return;
    }
    ::dup2(log->get(), STDOUT_FILENO);
    ::dup2(log->get(), STDERR_FILENO);
}

// Only asks and logs; the job itself is left alone.
bool agent_job_runs(platform::session::services::Jobs& jobs) {
    if (prefs::login_item::separate_job_runs(jobs)) {
        platform::logs::agent_log::line(
            "agent: the source checkout's agent LaunchAgent runs Varnel here; exiting");
        return true;
    }
    return false;
}

// Gathers what the handover needs, then leaves the decision to agent_handover. `service` is passed
// by pointer and `program` is captured by reference, so `handover` must not outlive this call.
bool handed_over_to_login_item(bool start_at_login, std::span<const std::string_view> arguments) {
    const auto program = platform::bundle::executable();
    auto service = prefs::login_item::AutostartService::of_this_program();
    // The argument wins over the environment: with it present, service_name is empty even if
    // XPC_SERVICE_NAME names an earlier item. If the program's own path is unknown, `bundled` is
    // false and `start` returns false without starting anything.
    prefs::former::Handover handover{
        .service_name = has_login_item_argument(arguments) ? std::nullopt : earlier_login_item(),
        .bundled = program && platform::bundle::in_app_folder(*program),
        .login_item = &service,
        .autostart = platform::session::autostart::folder(),
        .start = [&program] { return program && prefs::former::start_login_item_agent(*program); },
        .socket = control::socket_path(),
        .now = std::chrono::steady_clock::now,
        .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        .line = [](std::string_view line) { platform::logs::agent_log::line(line); },
    };
    return prefs::former::agent_handover(start_at_login, handover);
}

} // namespace varnel_desktop::agent
