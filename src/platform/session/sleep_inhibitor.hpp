#pragma once
// Keeping the computer from going to sleep: a logind inhibitor lock (what "sleep:idle", mode "block") for as
// long as a `SleepInhibitor` lives. It is asked of logind over the system bus
// (`org.freedesktop.login1.Manager.Inhibit`), which hands back the lock as a file descriptor; where that
// fails, the `systemd-inhibit` tool takes the lock and holds it while the command it runs waits on a pipe of
// ours. Dropping the object closes the descriptor, or the pipe and the tool, and logind lets the computer
// sleep again; so does the end of this process, however it ends.
//
//     auto held = platform::session::SleepInhibitor::take({}, "keeping the computer reachable");
//     if (!held) return log(held.error());   // "logind: …; systemd-inhibit: …"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::session {

struct InhibitSettings {
    std::optional<std::string> bus_address;    // none: the system bus
    std::optional<std::filesystem::path> tool; // none: the first `systemd-inhibit` on PATH
    std::chrono::milliseconds time_out{5000};  // for logind's answer, and for the tool to take the lock
};

class SleepInhibitor {
public:
    // Tries logind first, then the tool; the failure names both.
    [[nodiscard]] static std::expected<SleepInhibitor, std::string> take(const InhibitSettings& settings,
                                                                         std::string_view why);

    SleepInhibitor(SleepInhibitor&&) noexcept;
    SleepInhibitor& operator=(SleepInhibitor&&) noexcept;
    ~SleepInhibitor();

    // How the lock is held: "logind" or "systemd-inhibit".
    std::string_view through() const;

    struct Held;

private:
    explicit SleepInhibitor(std::unique_ptr<Held> held);
    std::unique_ptr<Held> held_;
};

} // namespace varnel_desktop::platform::session
