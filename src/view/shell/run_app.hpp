#pragma once
// `varnel-desktop` with neither `--server` nor `--agent`: the desktop app. Returns the process's exit
// status once the app has quit (0), or at once when another copy is running (which is asked to show its
// window).

#include <span>
#include <string_view>

namespace varnel_desktop::view::shell {

struct AppMode {
    // `--ui-automation` as the first argument: commands on standard input drive the UI.
    bool ui_automation = false;
};

int run_app(int argc, char** argv, AppMode mode);

} // namespace varnel_desktop::view::shell
