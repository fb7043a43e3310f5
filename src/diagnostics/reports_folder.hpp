#pragma once
// Where the fatal-signal handler leaves its crash reports: `DiagnosticReports` in the log folder.

#include <filesystem>
#include <optional>

namespace varnel_desktop::diagnostics {

// None without a home folder.
std::optional<std::filesystem::path> reports_folder();

} // namespace varnel_desktop::diagnostics
