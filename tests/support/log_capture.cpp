/*
 * Installs a sink that appends lines under a mutex, so a test can read them while other threads
 * still log. Readers get copies, and destruction installs a sinkless filter at INFO.
 */
#include "tests/support/log_capture.hpp"

#include "common/log.hpp"

namespace varnel_test {
namespace log = varnel::log;

LogCapture::LogCapture(log::Level from) {
    log::install(log::Filter::at(from), [this](log::Level, std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    log::install(log::Filter::at(log::Level::info));
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::matching(std::string_view needle) const {
    std::vector<std::string> found;
    // lines() returns a copy, so moving matches leaves the stored ones whole.
    for (auto& line : lines()) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(std::move(line));
        }
    }
    return found;
}

} // namespace varnel_test
