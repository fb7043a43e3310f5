#pragma once
// The diagnostics report: the one document that leaves the computer, as the Diagnostics page shows, saves and
// sends it and as the agent sends new crashes by itself. A plain value, copied whole.
//
//     auto made = report::build(Kind::manual, AppInfo::this_computer(), crashes, state_of(prefs),
//                               known_of(prefs), now);
//     report::fit(made, paths);          // at most report::cap bytes as sent
//     const std::string body = report::pretty(made);
//
// Its JSON, keys in this order: format (1), kind ("manual" or "crash"), createdAt (ms since the epoch), app
// (name, version, build, os, model), crashes (each as its crash record, the empty optional fields left
// out), events (always empty), state (state.hpp). The pretty form is indented by two spaces a level.

#include "diagnostics/crash_record/crash.hpp"
#include "diagnostics/report/app_info.hpp"
#include "diagnostics/report/state.hpp"
#include "redaction/known.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace varnel_desktop::diagnostics::report {

enum class Kind { manual, crash };

struct Report {
    Kind kind = Kind::manual;
    std::uint64_t created_at = 0;
    AppInfo app;
    std::vector<crash_record::Crash> crashes;
    State state;

    friend bool operator==(const Report&, const Report&) = default;
};

// The report with every text of the crashes and of the app block through the last redaction step with
// `known`: a version, a build or a signal is kept only when redaction leaves it as it is and is emptied
// otherwise, never shown in part; the other texts are replaced by what redaction makes of them.
Report build(Kind kind, AppInfo app, std::vector<crash_record::Crash> crashes, State state,
             const varnel_redaction::Known& known, std::uint64_t created_at);

// The pretty JSON, no newline at its end: what is shown, saved and sent. Bytes that aren't UTF-8 are
// written as U+FFFD.
std::string pretty(const Report& report);
// The same without any white space.
std::string compact(const Report& report);

} // namespace varnel_desktop::diagnostics::report
