#pragma once
// The size cap of a report: crashes are dropped from the end of the list (the oldest, as the store gives
// them newest first) until the report as it is sent, its pretty JSON, is at most `cap` bytes, or one crash
// is left, which is sent whatever its size.

#include "diagnostics/report/report.hpp"

#include <cstddef>
#include <filesystem>
#include <vector>

namespace varnel_desktop::diagnostics::report {

inline constexpr std::size_t cap = 204'800;

// `paths` names the record file of each crash, in the same order; it is cut with the crashes, so that it
// names exactly those still in the report.
void fit(Report& report, std::vector<std::filesystem::path>& paths, std::size_t limit = cap);

} // namespace varnel_desktop::diagnostics::report
