#pragma once
// What `varnel-desktop --help` and `--version` print.

#include <string>

namespace varnel_desktop::command_line {

// The modes, the options and the main environment variables, in brief; the manual page has them all.
std::string help_text();

// "varnel-desktop {version}" and, on a line of its own, the build as the About page shows it.
std::string version_text();

} // namespace varnel_desktop::command_line
