/*
 * Appends a fixed folder name to the log folder and passes on nullopt when there is no log folder.
 */
#include "diagnostics/reports_folder.hpp"

#include "platform/files/folders.hpp"

namespace varnel_desktop::diagnostics {

std::optional<std::filesystem::path> reports_folder() {
    const auto logs = platform::files::log_folder();
    if (!logs) {
        return std::nullopt;
    }
    return *logs / "DiagnosticReports";
}

} // namespace varnel_desktop::diagnostics
