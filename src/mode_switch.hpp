#pragma once
// Which mode this process runs, from its argument list alone.

#include <span>
#include <string_view>

namespace varnel_desktop {

enum class ProcessKind { app, agent, server };

// What the process prints and exits with, in place of running any mode.
enum class Asked { nothing, help, version };

struct ModeChoice {
    Asked asked = Asked::nothing; // `--help` or `--version` anywhere after the program name: the first wins
    bool self_check = false;      // the updater's check of a downloaded copy; nothing else runs
    bool crash_hook = false;
    ProcessKind kind = ProcessKind::app;
};

// `args` is the whole argument vector, the program name included.
ModeChoice choose_mode(std::span<const std::string_view> args);

} // namespace varnel_desktop
