#pragma once
// Crash reports of this program in the reports folder: a first line of JSON (the header), then the body's
// JSON. The fatal-signal handler writes them; the store turns each into a crash record once.

#include "diagnostics/crash_record/crash.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel_desktop::diagnostics::ips {

inline constexpr std::size_t report_limit = 4'194'304;
inline constexpr std::size_t kept_frames = 64;

struct Candidate {
    std::uint64_t modified = 0; // ms since the epoch
    std::string name;
    std::filesystem::path path;
};

// Whether a file of this name is a report of this program ("varnel-desktop" or "Varnel", then '-' or '_',
// ending in ".ips").
bool is_report_name(std::string_view name);

// The report as a record (process "mac", kind "crash"), or nothing when it is not a usable report of ours.
std::optional<crash_record::Crash> parse(const Candidate& candidate);

// Reports not in `seen`, at most 90 days old by their time of change, newest first, parsed until `limit`
// records were made: pairs of file name and record.
std::vector<std::pair<std::string, crash_record::Crash>> unseen(const std::filesystem::path& folder,
                                                                const std::vector<std::string>& seen,
                                                                std::uint64_t now, std::size_t limit);

} // namespace varnel_desktop::diagnostics::ips
