#pragma once
// Lines to a log file that some of this process's descriptors write to (the agent's standard output and
// error): before a line that would take the file past its limit, the file is moved aside to its earlier file
// (log_file.hpp), opened anew and put on those descriptors again. Each line goes out in one write, so the
// lines of several threads stay whole and each lands whole in one file or the other.
//
// Usage:
//     platform::logs::RotatingOutput output(log, {STDOUT_FILENO, STDERR_FILENO},
//     platform::logs::log_file::rotate_at); output.write("2026-01-01 10:00:00 agent: …\n");

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace varnel_desktop::platform::logs {

class RotatingOutput {
public:
    // `targets` all refer to `file`; the first is written to.
    RotatingOutput(std::filesystem::path file, std::vector<int> targets, std::uintmax_t limit);

    // Writes `text` in one write; a failure has nowhere to be reported. Any thread.
    void write(std::string_view text);

private:
    // With `mutex_` held: a new file on the targets; the file stays as it is when that can't be had.
    void rotate();

    std::mutex mutex_;
    std::filesystem::path file_;
    std::vector<int> targets_;
    std::uintmax_t limit_;
};

} // namespace varnel_desktop::platform::logs
