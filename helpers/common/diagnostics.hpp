#pragma once
// A helper program's own messages: one line each on standard error, prefixed with the program's name in
// square brackets, so that they stay readable once the server has copied them into its own error stream.

#include <string>
#include <string_view>

namespace varnel_helpers {

// "[name] text" and a line feed.
std::string diagnostic_line(std::string_view program, std::string_view text);

// Writes that line to standard error.
void log(std::string_view program, std::string_view text);

} // namespace varnel_helpers
