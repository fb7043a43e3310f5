/*
 * Writes a report to a chosen file and makes a dated name for it. A failure comes back as an error
 * code, but it can leave a cut-off file behind, because the target is truncated on opening.
 */
#include "diagnostics/report/saving.hpp"

#include <cerrno>
#include <ctime>
#include <fmt/format.h>
#include <fstream>

namespace varnel_desktop::diagnostics::report {

std::expected<void, std::error_code> save_to(const Report& report, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        // EIO stands in when errno is zero, since an error_code of zero would read as success.
        return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
    out << pretty(report) << '\n';
    // Closing flushes the buffered text, so a full disk may show only here; the check has to come
    // after it.
    out.close();
    if (!out) {
        return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
    return {};
}

std::string file_name(std::uint64_t at_ms) {
    const auto seconds = static_cast<std::time_t>(at_ms / 1000);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr) {
        const std::time_t epoch = 0;
        ::gmtime_r(&epoch, &utc);
    }
    // tm counts years from 1900 and months from zero: 126 and 2 give "2026-03".
    return fmt::format("Varnel diagnostics {:04}-{:02}-{:02} {:02}{:02}.json", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
}

} // namespace varnel_desktop::diagnostics::report
