#pragma once
// The first block of a diagnostics report: which program this is and what it runs on.

#include <string>

namespace varnel_desktop::diagnostics::report {

struct AppInfo {
    std::string name = "Varnel";
    std::string version; // "0.1.0", fixed when the program was built
    std::string build;   // "1027", the same
    std::string os;      // "Debian GNU/Linux 12"; empty when the system doesn't say
    std::string model;   // the hardware model; empty when the system doesn't say

    // This program's version and build, and what the system says of itself.
    static AppInfo this_computer();

    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

} // namespace varnel_desktop::diagnostics::report
