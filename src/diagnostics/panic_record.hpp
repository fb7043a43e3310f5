#pragma once
// The record of a fatal error of this program, every field through its redaction step and the known words.

#include "diagnostics/crash_record/crash.hpp"
#include "diagnostics/process.hpp"
#include "redaction/known.hpp"

#include <cstdint>
#include <string_view>

namespace varnel_desktop::diagnostics {

struct Panic {
    std::string_view message;   // empty when the failure carried no text
    std::string_view backtrace; // "<number>: <symbol>" lines, innermost first
    std::uint64_t at = 0;       // ms since the epoch
};

// `version` and `build` are this program's; a version or build that the known words would change is left out
// whole rather than shown in part.
crash_record::Crash panic_record(Process process, const Panic& panic, std::string_view version,
                                 std::string_view build, const varnel_redaction::Known& known);

} // namespace varnel_desktop::diagnostics
