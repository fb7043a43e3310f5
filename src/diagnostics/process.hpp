#pragma once
// Which of the program's three processes this is, as its crash records name it.

#include <span>
#include <string_view>

namespace varnel_desktop::diagnostics {

enum class Process { app, agent, server };

// "--server" anywhere in the whole argument vector (the program's path included) gives the server, else
// "--agent" anywhere the agent, else the app; whole arguments compared exactly.
Process process_from_args(std::span<const std::string_view> args);

// "app", "agent" or "server".
std::string_view name(Process process);

} // namespace varnel_desktop::diagnostics
