#include "agent/agent.hpp"
#include "common/process.hpp"
#include "mode_switch.hpp"
#include "server/server.hpp"
#include "view/app.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

namespace varnel_desktop {

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    // In every mode a write to a closed pipe or socket is an error value, never a death.
    varnel::process::ignore_sigpipe();
    const ModeChoice mode = choose_mode(args);
    if (mode.self_check) {
        std::fputs("this build of varnel-desktop has no updater self-check\n", stderr);
        return 2;
    }
    switch (mode.kind) {
    case ProcessKind::server:
        return varnel_server::main_from_env();
    case ProcessKind::agent:
        return agent::run({.arguments = args});
    case ProcessKind::app:
        return view::run_app(argc, argv, {.ui_automation = args.size() > 1 && args[1] == "--ui-automation"});
    }
    return 2;
}

} // namespace varnel_desktop

int main(int argc, char** argv) {
    return varnel_desktop::main(argc, argv);
}
