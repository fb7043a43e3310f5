#pragma once
// The background agent's log lines on standard error: the local time as "%Y-%m-%d %H:%M:%S", a blank, then
// the text, which begins with its component ("lan: advertising …").

#include <chrono>
#include <string>
#include <string_view>

namespace varnel_desktop::agent_log {

// The line for `text` at `when`, without the line break.
std::string line_at(std::chrono::system_clock::time_point when, std::string_view text);

// Writes the line for `text` at the current time to standard error in one write.
void line(std::string_view text);

} // namespace varnel_desktop::agent_log
