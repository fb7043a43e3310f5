/*
 * Measures the open file before each line and, when the line wouldn't fit, swaps a new file in
 * behind the same descriptor numbers. Code that writes to those numbers needn't know of the
 * change. One mutex covers the measuring, the swap and the write.
 */
#include "platform/logs/rotating_output.hpp"

#include "platform/logs/log_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace varnel_desktop::platform::logs {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

RotatingOutput::RotatingOutput(std::filesystem::path file, std::vector<int> targets, std::uintmax_t limit)
    : file_(std::move(file)), targets_(std::move(targets)), limit_(limit) {}

void RotatingOutput::write(std::string_view text) {
    if (targets_.empty()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    struct stat open {};
    // With a limit of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 rotates.
    // An empty file takes a line of any length.
    if (::fstat(targets_.front(), &open) == 0 && open.st_size > 0 &&
        static_cast<std::uintmax_t>(open.st_size) + text.size() > limit_) {
        rotate();
    }
    [[maybe_unused]] const auto written = ::write(targets_.front(), text.data(), text.size());
}

void RotatingOutput::rotate() {
    struct stat open {};
    struct stat named {};
    // A file someone else moved or removed is not moved again: only the new one is opened.
    if (::fstat(targets_.front(), &open) == 0 && ::lstat(file_.c_str(), &named) == 0 &&
        same_file(open, named)) {
        // The targets still refer to the old file, so the line goes there past the limit and the
        // next write tries again.
        if (!log_file::move_aside(file_)) {
            return;
        }
    }
    const auto fresh = log_file::open_for_append(file_);
    if (!fresh) {
        return;
    }
    for (const int target : targets_) {
        ::dup2(fresh->get(), target);
    }
}

} // namespace varnel_desktop::platform::logs
