/*
 * Finds out whether T3 is installed on this machine and, if so, offers it as a suggestion. The
 * environment is first read into a plain value, from which the folders to search are worked out
 * without touching the disk; the file checks then run over those folders.
 */
#include "server/handoff/targets/local_install.hpp"

#include "server/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace varnel_server::handoff::targets {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The absolute entries of a colon-separated list, in order; empty and relative ones are dropped.
std::vector<fs::path> absolute_entries(std::string_view list) {
    std::vector<fs::path> entries;
    while (true) {
        // "/usr/bin::bin:/opt" gives /usr/bin and /opt. An empty list yields one empty entry,
        // which is dropped, so the result is empty.
        const auto colon = list.find(':');
        const fs::path entry(list.substr(0, colon));
        if (entry.is_absolute()) {
            entries.push_back(entry);
        }
        if (colon == std::string_view::npos) {
            return entries;
        }
        list.remove_prefix(colon + 1);
    }
}

// The status of a regular file, links followed; none for anything else and for what cannot be read.
std::optional<fs::file_status> regular_file(const fs::path& path) {
    std::error_code failed;
    // The overload with an error code reports a missing or unreadable path without throwing, so
    // one bad folder does not stop the search.
    const auto status = fs::status(path, failed);
    if (failed || !fs::is_regular_file(status)) {
        return std::nullopt;
    }
    return status;
}

bool has_desktop_entry(const fs::path& folder) {
    return std::ranges::any_of(desktop_entries, [&folder](std::string_view name) {
        return regular_file(folder / name).has_value();
    });
}

bool has_program(const fs::path& folder) {
    // One execute bit of any class is enough: mode 0644 fails, 0744 passes.
    constexpr auto any_execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return std::ranges::any_of(programs, [&folder](std::string_view name) {
        const auto status = regular_file(folder / name);
        return status && (status->permissions() & any_execute) != fs::perms::none;
    });
}

} // namespace

Environment process_environment() {
    return Environment{.xdg_data_home = variable("XDG_DATA_HOME"),
                       .xdg_data_dirs = variable("XDG_DATA_DIRS"),
                       .path = variable("PATH"),
                       .home = config::home_dir()};
}

Places places(const Environment& environment) {
    Places found;
    std::vector<fs::path> data_folders;
    // An empty variable counts as unset. A relative one does not bring back the home default: it
    // is taken here and dropped by the absolute check below.
    if (environment.xdg_data_home && !environment.xdg_data_home->empty()) {
        data_folders.emplace_back(*environment.xdg_data_home);
    } else if (!environment.home.empty()) {
        data_folders.push_back(environment.home / ".local" / "share");
    }
    const bool dirs_set = environment.xdg_data_dirs && !environment.xdg_data_dirs->empty();
    // The defaults stand in for an unset or empty list only; a list of nothing but relative
    // entries adds no folder.
    for (auto& folder :
         absolute_entries(dirs_set ? *environment.xdg_data_dirs : "/usr/local/share:/usr/share")) {
        data_folders.push_back(std::move(folder));
    }
    for (const auto& folder : data_folders) {
        if (folder.is_absolute()) {
            found.application_folders.push_back(folder / "applications");
        }
    }
    // Without PATH no command folders are searched, as there is no default list.
    if (environment.path) {
        found.command_folders = absolute_entries(*environment.path);
    }
    return found;
}

bool t3_installed(const Places& places) {
    // Desktop entries are tried first, and programs only when none is found.
    return std::ranges::any_of(places.application_folders, has_desktop_entry) ||
           std::ranges::any_of(places.command_folders, has_program);
}

std::vector<Suggestion> local_suggestions(const Places& places) {
    if (t3_installed(places)) {
        return {local_t3()};
    }
    return {};
}

std::vector<Suggestion> local_suggestions() {
    return local_suggestions(places(process_environment()));
}

} // namespace varnel_server::handoff::targets
