#pragma once
// A report written where the user chose, and the name the save dialog suggests for it.

#include "diagnostics/report/report.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace varnel_desktop::diagnostics::report {

// The pretty JSON and a newline, the file made or replaced with the default permissions: the user chose the
// place, and the file is theirs to send on.
[[nodiscard]] std::expected<void, std::error_code> save_to(const Report& report,
                                                           const std::filesystem::path& file);

// "Varnel diagnostics 2026-03-10 1405.json" for that time in UTC.
std::string file_name(std::uint64_t at_ms);

} // namespace varnel_desktop::diagnostics::report
