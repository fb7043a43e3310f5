#pragma once
// Collects the log lines written while it lives (INFO and above), and puts the default sink back after.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_test {

class LogCapture {
public:
    LogCapture();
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
