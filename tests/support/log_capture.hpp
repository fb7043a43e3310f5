#pragma once
// Collects the log lines written while it lives (INFO and above unless told otherwise), and puts the default
// sink back after. Debug lines let a test wait for a step that shows nowhere else.

#include "common/log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_test {

class LogCapture {
public:
    explicit LogCapture(varnel::log::Level from = varnel::log::Level::info);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // The lines that hold `needle`.
    std::vector<std::string> matching(std::string_view needle) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace varnel_test
