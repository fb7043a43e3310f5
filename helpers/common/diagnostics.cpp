/*
 * Builds a prefixed message line and writes it to standard error in a single call, flushed at
 * once.
 */
#include "helpers/common/diagnostics.hpp"

#include <cstdio>

namespace varnel_helpers {

std::string diagnostic_line(std::string_view program, std::string_view text) {
    std::string line;
    // The 4 is the two brackets, the space and the line feed.
    line.reserve(program.size() + text.size() + 4);
    line.append("[").append(program).append("] ").append(text).append("\n");
    return line;
}

void log(std::string_view program, std::string_view text) {
    const std::string line = diagnostic_line(program, text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace varnel_helpers
