#include "agent/agent.hpp"
#include "command_line_text.hpp"
#include "common/process.hpp"
#include "diagnostics/install.hpp"
#include "mode_switch.hpp"
#include "platform/processes/process_name.hpp"
#include "server/server.hpp"
#include "upkeep/self_check.hpp"
#include "view/shell/run_app.hpp"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef VARNEL_CRASH_TRIGGER
#include "crash_trigger.hpp"
#endif

namespace varnel_desktop {

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv, argv + argc);
    // In every mode a write to a closed pipe or socket is an error value, never a death.
    varnel::process::ignore_sigpipe();
    const ModeChoice mode = choose_mode(args);
    // Asked for help or the version, the program prints before anything opens a display or a folder.
    if (mode.asked != Asked::nothing) {
        const std::string text =
            mode.asked == Asked::help ? command_line::help_text() : command_line::version_text();
        return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    }
    if (mode.self_check) {
        return upkeep::self_check();
    }
    if (mode.crash_hook) {
        diagnostics::install(diagnostics::process_from_args(args));
    }
#ifdef VARNEL_CRASH_TRIGGER
    crash_if_asked();
#endif
    switch (mode.kind) {
    case ProcessKind::server:
        return varnel_server::main_from_env();
    case ProcessKind::agent:
        return agent::run({.arguments = args});
    case ProcessKind::app:
        platform::processes::name_process();
        return view::shell::run_app(argc, argv,
                                    {.ui_automation = args.size() > 1 && args[1] == "--ui-automation"});
    }
    return 2;
}

} // namespace varnel_desktop

int main(int argc, char** argv) {
    return varnel_desktop::main(argc, argv);
}
