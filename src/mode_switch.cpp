/*
 * Picks what the process does by a fixed precedence: help or version, then the self check, then
 * server, agent or app.
 */
#include "mode_switch.hpp"

#include <algorithm>

namespace varnel_desktop {
namespace {

Asked asked_in(std::span<const std::string_view> args) {
    // Skips the program name; an empty list starts at 0, since an offset past the end is
    // undefined.
    for (const std::string_view arg : args.subspan(args.empty() ? 0 : 1)) {
        if (arg == "--help") {
            return Asked::help;
        }
        if (arg == "--version") {
            return Asked::version;
        }
    }
    return Asked::nothing;
}

} // namespace

ModeChoice choose_mode(std::span<const std::string_view> args) {
    const std::string_view first = args.size() > 1 ? args[1] : std::string_view{};
    if (const Asked asked = asked_in(args); asked != Asked::nothing) {
        return ModeChoice{.asked = asked};
    }
    if (args.size() > 1 && first == "--self-check") {
        return ModeChoice{.self_check = true};
    }
    const auto any = [&](std::string_view option) { return std::ranges::find(args, option) != args.end(); };
    ModeChoice choice;
    // These two options count only as the first argument, while --server and --agent count
    // anywhere, and --server wins when both are given.
    choice.crash_hook = !(args.size() > 1 && (first == "--fixture" || first == "--ui-automation"));
    choice.kind = any("--server")  ? ProcessKind::server
                  : any("--agent") ? ProcessKind::agent
                                   : ProcessKind::app;
    return choice;
}

} // namespace varnel_desktop
