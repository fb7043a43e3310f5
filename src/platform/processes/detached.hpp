#pragma once
// Starting a program that outlives its starter and is never its child: the program runs as a grandchild in a
// session of its own (setsid, then a second fork), so the system's init process becomes its parent and reaps
// it when it ends. No zombie is left behind in the starter however long it runs, and no terminal or process
// group signal meant for the starter reaches it.
//
//     const auto started = platform::processes::start_detached({exe, {"--agent"}, environment, log_fd});
//     if (!started) return fail(started.error());   // the system's error text

#include <expected>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varnel_desktop::platform::processes {

struct DetachedProgram {
    std::filesystem::path program;
    std::vector<std::string> args;        // after the program's own name
    std::vector<std::string> environment; // "NAME=value" entries, the program's whole environment
    int output = -1; // standard output and error; standard input is always the null device
};

// The started program's process id, once it is running (exec succeeded); the system's error text when it
// can't be started. Standard input comes from the null device; every descriptor above the standard three is
// closed in the program; signals are at their defaults and none is blocked. Safe in a process with threads:
// between fork and exec only async-signal-safe calls are made.
[[nodiscard]] std::expected<pid_t, std::string> start_detached(const DetachedProgram& program);

} // namespace varnel_desktop::platform::processes
