#include "diagnostics/report/fit.hpp"

namespace varnel_desktop::diagnostics::report {

void fit(Report& report, std::vector<std::filesystem::path>& paths, std::size_t limit) {
    // Measured on the text that is uploaded, not on a smaller form of it.
    while (report.crashes.size() >= 2 && pretty(report).size() > limit) {
        report.crashes.pop_back();
        if (paths.size() > report.crashes.size()) {
            paths.resize(report.crashes.size());
        }
    }
}

} // namespace varnel_desktop::diagnostics::report
