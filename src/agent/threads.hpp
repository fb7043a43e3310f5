#pragma once
// The agent's named threads: each runs under its name (as `ps -L` and debuggers show it) and is never joined.

#include <functional>
#include <string>

namespace varnel_desktop::agent {

// Starts a detached thread named `name`; a thread that can't be started ends the process with
// "spawn {name} thread" and the reason.
void start_thread(const std::string& name, std::function<void()> body);

} // namespace varnel_desktop::agent
