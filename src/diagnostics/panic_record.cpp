/*
 * Turns a caught fatal error into a crash record. The message and the backtrace are each reduced
 * by their own redaction step first, and the result then goes through `finish` with the known
 * words.
 */
#include "diagnostics/panic_record.hpp"

#include "redaction/finish.hpp"
#include "redaction/frames.hpp"
#include "redaction/summary.hpp"
#include "redaction/version.hpp"

#include <fmt/format.h>

namespace varnel_desktop::diagnostics {
namespace {

// Comparing the text with its redacted form tells whether a known word was in it; if the two
// differ, the field becomes empty.
std::string kept_whole(std::string text, const varnel_redaction::Known& known) {
    return varnel_redaction::finish(text, known) == text ? text : std::string{};
}

} // namespace

crash_record::Crash panic_record(Process process, const Panic& panic, std::string_view version,
                                 std::string_view build, const varnel_redaction::Known& known) {
    crash_record::Crash crash;
    crash.at = panic.at;
    crash.process = std::string(name(process));
    crash.kind = "panic";
    // Version and build are joined before the check, as in "0.1.0 (1027)", so a known word in
    // either one empties both.
    crash.app_version = kept_whole(varnel_redaction::version(fmt::format("{} ({})", version, build)), known);
    crash.summary = varnel_redaction::finish(varnel_redaction::summary(panic.message), known);
    for (const std::string& frame : varnel_redaction::frames(panic.backtrace)) {
        crash.frames.push_back(varnel_redaction::finish(frame, known));
    }
    return crash;
}

} // namespace varnel_desktop::diagnostics
