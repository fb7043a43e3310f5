#include "platform/agent_log.hpp"

#include <array>
#include <ctime>
#include <unistd.h>

namespace varnel_desktop::agent_log {

std::string line_at(std::chrono::system_clock::time_point when, std::string_view text) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 32> stamp{};
    const std::size_t length = std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &local);
    std::string out(stamp.data(), length);
    out += ' ';
    out += text;
    return out;
}

void line(std::string_view text) {
    const std::string out = line_at(std::chrono::system_clock::now(), text) + '\n';
    // One write keeps lines of several threads whole; a failed write has nowhere to be reported.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

} // namespace varnel_desktop::agent_log
