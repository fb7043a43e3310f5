#pragma once
// Whether T3 Code looks installed on this computer: a desktop entry in one of the XDG application folders,
// or a `t3` or `t3-code` program in one of the absolute folders of PATH. Plain file checks, made afresh on
// every call; a folder that cannot be read simply holds nothing.

#include "server/handoff/targets/targets.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::handoff::targets {

// The desktop entries T3 Code installs under, and its programs, in the order they are looked for.
inline constexpr std::array<std::string_view, 3> desktop_entries{"t3-code.desktop", "t3code.desktop",
                                                                 "t3-code-beta.desktop"};
inline constexpr std::array<std::string_view, 2> programs{"t3", "t3-code"};

struct Places {
    std::vector<std::filesystem::path> application_folders{};
    std::vector<std::filesystem::path> command_folders{};
};

struct Environment {
    std::optional<std::string> xdg_data_home{};
    std::optional<std::string> xdg_data_dirs{};
    std::optional<std::string> path{};
    // Empty when it cannot be found.
    std::filesystem::path home{};
};

// The process's own environment and home folder.
Environment process_environment();

// The application folders: $XDG_DATA_HOME (else ~/.local/share), then each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), each with "applications"; only absolute ones, as the XDG rules say. The
// command folders: the absolute entries of PATH in their order.
Places places(const Environment& environment);

// A desktop entry is a regular file; a program a regular file with an execute bit; links are followed.
bool t3_installed(const Places& places);

// Empty, or the one suggestion to add the local T3 however many installations there are.
std::vector<Suggestion> local_suggestions(const Places& places);
std::vector<Suggestion> local_suggestions();

} // namespace varnel_server::handoff::targets
