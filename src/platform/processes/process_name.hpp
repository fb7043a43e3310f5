#pragma once
// The name the system shows for the desktop app's process ("Varnel" in process lists), set once at start in
// desktop mode only.

namespace varnel_desktop::platform::processes {

void name_process();

} // namespace varnel_desktop::platform::processes
