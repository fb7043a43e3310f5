#pragma once
// The user's background service jobs, named by their labels ("mac.varnel.agent", …): whether one is loaded,
// starting, stopping and loading it. On Linux these are systemd user units named after the labels
// (unit_of: "mac.varnel.agent" is `varnel-agent.service`, the earlier "legacy.varnel.agent" keeps
// `legacy.varnel.agent.service`), driven through `systemctl --user`:
//     loaded ⇔ `is-active --quiet`, start ⇔ `start`, stop ⇔ `stop`,
//     load ⇔ `start` when the unit file exists in the user's unit folder (`~/.config/systemd/user/`).
// Every call runs the tool with a time-out, so where no user service manager answers (CI, containers) each
// job reads as not loaded and nothing hangs. Each call blocks its caller until the tool has finished.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::platform::session::services {

// The unit of a label: `varnel-{name}.service` for "mac.varnel.{name}", "{label}.service" for any other
// (the earlier "legacy.varnel.…" labels).
[[nodiscard]] std::string unit_of(std::string_view label);

// The user's numeric id as text.
std::string uid();

class Jobs {
public:
    virtual ~Jobs() = default;

    // Whether the job is known and running in the user's session.
    virtual bool loaded(std::string_view label) = 0;
    // Whether the service manager accepted the start.
    virtual bool start(std::string_view label) = 0;
    // Whether the service manager stopped the job.
    virtual bool stop(std::string_view label) = 0;
    // Starts the job from its unit file; succeeds without doing anything when there is no such file, and
    // fails with "couldn't load {label}" when the service manager refuses it.
    [[nodiscard]] virtual std::expected<void, std::string> load(std::string_view label) = 0;
};

// The first `systemctl` that may be run in the folders of `search_path` (a PATH value: absolute folders
// separated by colons; others are passed over); `/usr/bin/systemctl` when there is none.
[[nodiscard]] std::filesystem::path find_systemctl(std::string_view search_path);

struct SystemdSettings {
    std::filesystem::path systemctl = "/usr/bin/systemctl";
    // The folder of the user's unit files; none means `systemd/user` in the user's configuration folder.
    std::optional<std::filesystem::path> unit_folder;
    std::chrono::milliseconds time_out = std::chrono::seconds(10);
};

class SystemdJobs final : public Jobs {
public:
    explicit SystemdJobs(SystemdSettings settings = {});

    bool loaded(std::string_view label) override;
    bool start(std::string_view label) override;
    bool stop(std::string_view label) override;
    [[nodiscard]] std::expected<void, std::string> load(std::string_view label) override;

private:
    // True when `systemctl --user {args…}` ran and exited with code 0.
    bool systemctl(std::vector<std::string> args) const;

    SystemdSettings settings_;
};

// The process-wide jobs of the user's session, through the `systemctl` that PATH names when the process
// first asks (so a test can stand a fake in for it in the programs it starts).
Jobs& jobs();

} // namespace varnel_desktop::platform::session::services
