/*
 * Writes the first log line of each kind and counts the rest until its window is over. `line`
 * first closes the windows that are over, then counts into an open one or opens a new one; `flush`
 * and `flush_all` close windows without a new line, and `next_due` says when a flush is worth
 * waking for. The LogFold methods share one lock and call `write_` while holding it, so the writer
 * must not call back into the fold.
 */
#include "relay/tunnel/log_fold.hpp"

#include <fmt/format.h>

namespace varnel_desktop::relay::tunnel {

std::string grouped(std::uint64_t count) {
    const std::string digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For "1234" three digits are left at i = 1, so the comma goes before the 2.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

LogFold::LogFold(Write write, std::shared_ptr<Clock> clock)
    : write_(std::move(write)), clock_(std::move(clock)) {}

void LogFold::line(std::string_view kind, std::string_view text) {
    const std::lock_guard lock(lock_);
    // Must come before the lookup: an expired window of this kind is reported and erased, and the
    // new line is then written as a first one.
    flush_locked(false);
    if (const auto found = windows_.find(kind); found != windows_.end()) {
        ++found->second.more;
        return;
    }
    windows_.emplace(std::string(kind),
                     Window{.began = clock_->now(), .first = std::string(text), .more = 0});
    if (write_) {
        write_(text);
    }
}

void LogFold::flush() {
    const std::lock_guard lock(lock_);
    flush_locked(false);
}

void LogFold::flush_all() {
    const std::lock_guard lock(lock_);
    flush_locked(true);
}

std::optional<Instant> LogFold::next_due() const {
    const std::lock_guard lock(lock_);
    std::optional<Instant> due;
    for (const auto& [kind, window] : windows_) {
        // A window that counted nothing has nothing to write, so it is no reason to wake.
        if (window.more > 0 && (!due || window.began + fold_window < *due)) {
            due = window.began + fold_window;
        }
    }
    return due;
}

void LogFold::flush_locked(bool all) {
    const Instant now = clock_->now();
    for (auto it = windows_.begin(); it != windows_.end();) {
        const Window& window = it->second;
        if (!all && now < window.began + fold_window) {
            ++it;
            continue;
        }
        if (window.more > 0 && write_) {
            write_(
                fmt::format("{} … {} more like this in the last minute", window.first, grouped(window.more)));
        }
        it = windows_.erase(it);
    }
}

} // namespace varnel_desktop::relay::tunnel
