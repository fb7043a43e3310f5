/*
 * Stamps log lines with the local time and sends them either straight to standard error or through
 * the output of a living Bounded. The two meet in one pointer: the constructor sets it, the
 * destructor clears it, and line() reads it under the same mutex.
 */
#include "platform/logs/agent_log.hpp"

#include "platform/logs/rotating_output.hpp"

#include <array>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varnel_desktop::platform::logs::agent_log {
namespace {

// The output of the living Bounded, if any; the mutex keeps it from going while a line is written through it.
std::mutex bounded_mutex;
platform::logs::RotatingOutput* bounded_output = nullptr;

// Device and inode together tell whether the descriptor and the name mean the same file. lstat
// looks at a link itself, so a link at that name never matches.
bool is_file(int fd, const std::filesystem::path& file) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::lstat(file.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

std::string line_at(std::chrono::system_clock::time_point when, std::string_view text) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 32> stamp{};
    const std::size_t length = std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &local);
    // strftime's length leaves out the closing null; a stamp with a four-digit year takes 19 of
    // the 32 characters.
    std::string out(stamp.data(), length);
    out += ' ';
    out += text;
    return out;
}

void line(std::string_view text) {
    const std::string out = line_at(std::chrono::system_clock::now(), text) + '\n';
    const std::lock_guard lock(bounded_mutex);
    if (bounded_output != nullptr) {
        bounded_output->write(out);
        return;
    }
    // One write keeps lines of several threads whole; a failed write has nowhere to be reported.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

Bounded::Bounded(const std::filesystem::path& file, std::uintmax_t limit) {
    if (!is_file(STDERR_FILENO, file)) {
        return;
    }
    std::vector<int> targets{STDERR_FILENO};
    // Rotation puts a new log file on every target, so standard output joins only when it already
    // goes to this file.
    if (is_file(STDOUT_FILENO, file)) {
        targets.push_back(STDOUT_FILENO);
    }
    output_ = std::make_unique<platform::logs::RotatingOutput>(file, std::move(targets), limit);
    const std::lock_guard lock(bounded_mutex);
    bounded_output = output_.get();
}

Bounded::~Bounded() {
    const std::lock_guard lock(bounded_mutex);
    // This body runs before `output_` is destroyed, so no line can reach the output afterwards. A
    // pointer that a later Bounded has set is left alone.
    if (output_ && bounded_output == output_.get()) {
        bounded_output = nullptr;
    }
}

} // namespace varnel_desktop::platform::logs::agent_log
