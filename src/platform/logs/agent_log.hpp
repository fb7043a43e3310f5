#pragma once
// The background agent's log lines on standard error: the local time as "%Y-%m-%d %H:%M:%S", a blank, then
// the text, which begins with its component ("lan: advertising …").
//
// While a `Bounded` lives and standard error is the agent's log file, the lines go through a RotatingOutput
// over it, so the file is moved aside before a line would take it past its limit.

#include "platform/logs/log_file.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::logs {
class RotatingOutput;
}

namespace varnel_desktop::platform::logs::agent_log {

// The line for `text` at `when`, without the line break.
std::string line_at(std::chrono::system_clock::time_point when, std::string_view text);

// Writes the line for `text` at the current time to standard error in one write.
void line(std::string_view text);

class Bounded {
public:
    // Bounds the lines when standard error is `file` (and standard output too when it is the same file);
    // otherwise (a terminal, say) nothing changes.
    explicit Bounded(const std::filesystem::path& file,
                     std::uintmax_t limit = platform::logs::log_file::rotate_at);
    ~Bounded();
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;

private:
    std::unique_ptr<platform::logs::RotatingOutput> output_; // none: lines go to standard error as they are
};

} // namespace varnel_desktop::platform::logs::agent_log
