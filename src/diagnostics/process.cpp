/*
 * Maps the command line to a process kind and that kind to the word used in crash records.
 */
#include "diagnostics/process.hpp"

#include <algorithm>

namespace varnel_desktop::diagnostics {

Process process_from_args(std::span<const std::string_view> args) {
    const auto any = [&](std::string_view option) { return std::ranges::find(args, option) != args.end(); };
    // The server is tested first, so it wins when both options are given.
    return any("--server") ? Process::server : any("--agent") ? Process::agent : Process::app;
}

std::string_view name(Process process) {
    // With no default label, compilers can warn when a new enumerator is left unhandled here.
    switch (process) {
    case Process::agent:
        return "agent";
    case Process::server:
        return "server";
    case Process::app:
        break;
    }
    return "app";
}

} // namespace varnel_desktop::diagnostics
