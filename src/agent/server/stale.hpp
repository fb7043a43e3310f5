#pragma once
// Processes left running by a copy of the app that an update has since replaced on disk: an agent that still
// holds the control socket's place, a server still listening on the server port. Such a process runs the
// app's executable path, but no longer the file that is there now (same path, another file). It is stopped
// with a termination signal, then killed when it hasn't ended after the grace period.
//
// Only the user's own processes are looked at, the caller itself never, and every signal goes through a
// handle opened before the process is examined, so a process id that has meanwhile been reused is never hit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace varnel_desktop::agent::server::stale {

// Where a log line goes: the agent's log, or a test's list.
using LogLine = std::function<void(std::string_view)>;

struct StopSettings {
    std::chrono::milliseconds grace = std::chrono::seconds(5); // from the termination signal to the kill
    LogLine log;                                               // none: the agent's log
};

class Install {
public:
    // The running executable, made canonical, when it lies in an app folder; none otherwise.
    [[nodiscard]] static std::optional<Install> current();
    // The install whose executable is `exe` (made canonical) when it lies in an app folder; none otherwise.
    [[nodiscard]] static std::optional<Install> at(const std::filesystem::path& exe);

    const std::filesystem::path& exe() const { return exe_; }

    // Stops each listed process that is stale, in the order given, and answers how many were found stale
    // (each was sent the termination signal, whether or not it arrived). `component` begins the log line
    // ("server", "app").
    std::size_t stop_stale(const std::vector<pid_t>& pids, std::string_view component,
                           const StopSettings& settings = {}) const;

private:
    explicit Install(std::filesystem::path exe) : exe_(std::move(exe)) {}

    std::filesystem::path exe_;
};

// Whether `exe` lies in an app folder: it is `<app>/bin/varnel-desktop`, with the speech helper in
// `<app>/libexec/varnel` (platform::bundle::in_app_folder).
[[nodiscard]] bool in_app(const std::filesystem::path& exe);

// The user's processes whose command line holds "varnel-desktop --agent".
[[nodiscard]] std::vector<pid_t> agents();

// The user's processes listening on the TCP port.
[[nodiscard]] std::vector<pid_t> listeners(std::uint16_t port);

} // namespace varnel_desktop::agent::server::stale
