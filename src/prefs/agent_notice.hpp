#pragma once
// The background agent learns of a preferences change by reading `preferences.json` again when it is told
// `ReloadPrefs` (besides its own reading every 2 s). The desktop's agent client fills in how a command
// reaches the agent; a command the agent can't be given is dropped.

#include "prefs/global.hpp"
#include "records/command.hpp"

#include <functional>

namespace varnel_desktop::prefs {

using SendCommand = std::function<void(const relay::Command&)>;

// The agent client's observer: after every update and every `save_window`, also one that changed nothing,
// the agent is told `ReloadPrefs`. The file is complete by then.
void tell_agent_of_updates(Global& global, SendCommand send);

} // namespace varnel_desktop::prefs
