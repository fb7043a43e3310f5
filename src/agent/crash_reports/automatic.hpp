#pragma once
// The agent's `diagnostics` thread: while the user lets crash reports go by themselves (`crash_reports_auto`,
// asked on the setup card and switched on About), the crash records of the store and the crash reports taken
// in with them go to the account server, at most about once an hour, and what was sent is deleted. Otherwise
// a pass only prunes the store.
//
//     const crash_reports::Automatic automatic(agent::crash_report_sources());
//     automatic.run_once();   // blocks on the account server, 30 s at most
//
// One pass: the preferences afresh; with the switch off, the store pruned and nothing more. Else the records
// gathered (newest first, at most 20); none, and the pass ends without a trace. Then the hourly guard: a
// `.last-automatic` in the store less than an hour before now holds the pass back; one that is unreadable, or
// later than now (a clock that ran ahead, or was set back), does not. No target (no relay token, or a relay
// of the user's own): "diagnostics: couldn't send crash reports: " and why, and the guard is not written.
// Else the guard is written with now, the report of kind "crash" is made, cut to size and sent; accepted, the
// files of the crashes in it are deleted and "diagnostics: sent {n} crash report(s)" is logged; refused, the
// sentence is logged and the records wait for a later pass.

#include "diagnostics/report/app_info.hpp"
#include "diagnostics/report/target.hpp"
#include "diagnostics/store.hpp"
#include "prefs/prefs.hpp"
#include "redaction/known.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::agent::crash_reports {

inline constexpr std::uint64_t guard_ms = 3'600'000;
inline constexpr std::string_view guard_file = ".last-automatic";

struct Sources {
    std::function<std::uint64_t()> now; // ms since the epoch, 0 before it
    std::function<prefs::Prefs()> load_prefs;
    // The crash store; none without a home folder.
    std::function<std::optional<diagnostics::Store>()> store;
    // Where the crash reports of fatal signals lie; none without a home folder.
    std::function<std::optional<std::filesystem::path>()> reports;
    std::function<std::expected<diagnostics::report::Target, std::string>(const prefs::Prefs&)> target_of;
    std::function<varnel_redaction::Known(const prefs::Prefs&)> known_of;
    std::function<diagnostics::report::AppInfo()> app;
    std::function<void(std::string_view line)> log;
};

enum class Outcome {
    skipped,   // no store, or nothing to send
    pruned,    // the switch is off
    held_back, // sent less than an hour ago
    no_target,
    sent,
    failed,
};

// The time `.last-automatic` holds: decimal digits, a "+" allowed before them, white space around; none for
// anything else.
std::optional<std::uint64_t> read_guard(std::string_view text);

class Automatic {
public:
    explicit Automatic(Sources sources);

    Outcome run_once() const;

private:
    bool held_back(const diagnostics::Store& store, std::uint64_t now) const;

    Sources sources_;
};

struct Schedule {
    std::chrono::seconds first_wait{180};
    std::chrono::seconds between{3600}; // from the end of one pass to the start of the next
};

using Sleep = std::function<void(std::chrono::seconds)>;

// The thread's body: never returns.
[[noreturn]] void run(const Automatic& automatic, Schedule schedule = {}, const Sleep& sleep = {});

} // namespace varnel_desktop::agent::crash_reports
