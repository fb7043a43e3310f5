/*
 * Builds the texts for the help and version options and hands them back as strings, leaving the
 * printing to the caller. The help is one fixed literal; the version text is put together from the
 * build information at each call.
 */
#include "command_line_text.hpp"

#include "platform/build_info.hpp"

#include <fmt/format.h>

namespace varnel_desktop::command_line {

// The literal opens on the line of its delimiter, so the output has no empty first line, and its
// spaces are printed as they stand. Names such as $XDG_DATA_HOME are not expanded, and the
// defaults shown, such as 8787, are plain text: a default changed elsewhere has to be changed here
// too.
std::string help_text() {
    return R"(Usage: varnel-desktop [--agent | --server | --ui-automation | --fixture]
                      [--help | --version]

Varnel's desktop app. The same program runs Varnel's background agent and
its local server.

Modes:
  (none)           the desktop app
  --agent          the background agent that devices reach (the app starts
                   it when none runs)
  --server         the local server (the agent keeps one running)
  --ui-automation  as the first argument: the desktop app with its
                   automation interface
  --fixture        as the first argument: runs without the crash reporter

Options:
  --help           prints this help and exits
  --version        prints the version and build and exits

Environment:
  VARNEL_URL          the local server's address for the app and the agent
  VARNEL_PORT         the local server's port (8787)
  VARNEL_HOST         the address it listens on (127.0.0.1)
  VARNEL_TOKEN        its token (else the token file in its data folder)
  VARNEL_DATA_DIR     its data folder ($XDG_DATA_HOME/varnel)
  VARNEL_DESTINATION  where it sends messages: hermes, echo, none, no-agent
  VARNEL_LOG          its log filter (info)
  XDG_CONFIG_HOME     settings in Varnel there (~/.config/Varnel)
  XDG_DATA_HOME       the server's data in varnel there (~/.local/share/varnel)
  XDG_STATE_HOME      logs in Varnel/logs there (~/.local/state/Varnel/logs)

See varnel-desktop(1) for all of them.
)";
}

// Version "1.2" with build "34" gives "varnel-desktop 1.2", a line feed, "34" and a last line
// feed.
std::string version_text() {
    return fmt::format("varnel-desktop {}\n{}\n", platform::build_info::version(),
                       platform::build_info::build());
}

} // namespace varnel_desktop::command_line
