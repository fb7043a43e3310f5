/*
 * Turns job labels into unit names and drives them with `systemctl --user`, one command at a time,
 * keeping only whether it succeeded. The job methods share systemctl(), which takes the tool and
 * the time-out from the settings fixed at construction. No job's state is remembered between
 * calls.
 */
#include "platform/session/services.hpp"

#include "platform/files/folders.hpp"
#include "platform/processes/run.hpp"
#include "platform/processes/tool_path.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace varnel_desktop::platform::session::services {

namespace {

constexpr std::string_view current_prefix = "mac.varnel.";

std::optional<std::filesystem::path> default_unit_folder() {
    if (auto config = files::config_home()) {
        return *config / "systemd" / "user";
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path find_systemctl(std::string_view search_path) {
    // The fallback isn't looked up on disk; if it is missing, the later run fails and the caller
    // gets false.
    return processes::find_on_path(search_path, "systemctl").value_or("/usr/bin/systemctl");
}

std::string unit_of(std::string_view label) {
    if (label.starts_with(current_prefix)) {
        return fmt::format("varnel-{}.service", label.substr(current_prefix.size()));
    }
    return fmt::format("{}.service", label);
}

std::string uid() {
    return std::to_string(::getuid());
}

SystemdJobs::SystemdJobs(SystemdSettings settings) : settings_(std::move(settings)) {}

bool SystemdJobs::systemctl(std::vector<std::string> args) const {
    args.insert(args.begin(), "--user");
    const auto ran = processes::run({settings_.systemctl, std::move(args)}, settings_.time_out);
    // A tool that couldn't start, ran out of time, was ended by a signal or exited with another
    // code gives false alike, and the reason is dropped.
    return ran && ran->success();
}

bool SystemdJobs::loaded(std::string_view label) {
    return systemctl({"is-active", "--quiet", unit_of(label)});
}

bool SystemdJobs::start(std::string_view label) {
    return systemctl({"start", unit_of(label)});
}

bool SystemdJobs::stop(std::string_view label) {
    return systemctl({"stop", unit_of(label)});
}

std::expected<void, std::string> SystemdJobs::load(std::string_view label) {
    const auto folder = settings_.unit_folder ? settings_.unit_folder : default_unit_folder();
    if (!folder) {
        // Without a configuration folder there can be no unit file to find, so this counts as the
        // missing file does.
        return {};
    }
    std::error_code ec;
    // With `ec`, a folder that can't be examined reads as having no unit file instead of throwing.
    if (!std::filesystem::is_regular_file(*folder / unit_of(label), ec)) {
        return {};
    }
    if (!systemctl({"start", unit_of(label)})) {
        return std::unexpected(fmt::format("couldn't load {}", label));
    }
    return {};
}

Jobs& jobs() {
    static SystemdJobs system_jobs([] {
        // getenv gives null when PATH is unset, and a string_view can't be made from null; the
        // empty text leads to the fallback path.
        const char* search_path = std::getenv("PATH");
        SystemdSettings settings;
        settings.systemctl = find_systemctl(search_path != nullptr ? search_path : "");
        return settings;
    }());
    return system_jobs;
}

} // namespace varnel_desktop::platform::session::services
