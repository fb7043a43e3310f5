/*
 * Runs one pass of sending crash reports, and repeats it for good on the calling thread.
 * Everything outside comes through Sources, and a pass keeps nothing in memory for the next: the
 * hourly limit lives in a file in the store. The order of steps in run_once matters, since each
 * early return decides whether that file is written and whether records are deleted.
 */
#include "agent/crash_reports/automatic.hpp"

#include "common/text.hpp"
#include "diagnostics/ips/read_small.hpp"
#include "diagnostics/report/fit.hpp"
#include "diagnostics/report/report.hpp"
#include "diagnostics/report/send.hpp"
#include "diagnostics/report/state.hpp"
#include "prefs/private_file.hpp"

#include <charconv>
#include <fmt/format.h>
#include <thread>

namespace varnel_desktop::agent::crash_reports {
namespace {

namespace report = diagnostics::report;

// Ample for the 20 digits of the largest 64-bit number with a sign and white space.
constexpr std::size_t guard_limit = 64;

} // namespace

// from_chars takes neither white space nor a "+", so both are removed first. " +17\n" gives 17,
// while "17x", "++5", an empty text and a number above 64 bits give none.
std::optional<std::uint64_t> read_guard(std::string_view text) {
    text = varnel::text::trim(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Automatic::Automatic(Sources sources) : sources_(std::move(sources)) {}

// With a guard of 1,000,000, a pass at 4,599,999 is held back (3,599,999 ms gone) and one at
// 4,600,000 is due. Testing `*last <= now` first also keeps the unsigned subtraction from
// wrapping.
bool Automatic::held_back(const diagnostics::Store& store, std::uint64_t now) const {
    const auto text = diagnostics::ips::read_small(store.folder() / guard_file, guard_limit);
    const auto last = text ? read_guard(*text) : std::nullopt;
    // A time after now is due: a clock that once ran ahead must not hold every later pass back.
    return last && *last <= now && now - *last < guard_ms;
}

Outcome Automatic::run_once() const {
    const auto store = sources_.store();
    if (!store) {
        return Outcome::skipped;
    }
    const prefs::Prefs prefs = sources_.load_prefs();
    const auto reports = sources_.reports();
    const std::uint64_t now = sources_.now();
    // With the switch off, pending is called only for its effect on the store, and its result is
    // dropped.
    if (!prefs.crash_reports_auto) {
        (void)store->pending(now);
        return Outcome::pruned;
    }
    diagnostics::Pending gathered = store->gather(reports, now);
    if (gathered.empty()) {
        return Outcome::skipped;
    }
    if (held_back(*store, now)) {
        return Outcome::held_back;
    }
    // The target is settled before the guard is written, so a pass without one doesn't use up the
    // hour.
    const auto target = sources_.target_of(prefs);
    if (!target) {
        sources_.log("diagnostics: couldn't send crash reports: " + target.error());
        return Outcome::no_target;
    }
    // Written before the send, so a failed attempt also counts against the hour and a refusing
    // server isn't tried again at once.
    if (prefs::private_dir(store->folder())) {
        // Not reported: a guard that can't be written only lets the next pass try sooner.
        [[maybe_unused]] const auto written =
            prefs::write_private(store->folder() / guard_file, std::to_string(now));
    }
    // The two lists run in parallel: the path at an index is the file of the crash at that index.
    std::vector<diagnostics::crash_record::Crash> crashes;
    std::vector<std::filesystem::path> paths;
    for (auto& [path, crash] : gathered) {
        paths.push_back(std::move(path));
        crashes.push_back(std::move(crash));
    }
    report::Report made = report::build(report::Kind::crash, sources_.app(), std::move(crashes),
                                        report::state_of(prefs), sources_.known_of(prefs), now);
    // `paths` goes along because remove deletes each file it lists afterwards: it must name only
    // crashes that are still in the report.
    report::fit(made, paths);
    if (const auto sent = report::send(made, *target); !sent) {
        sources_.log("diagnostics: couldn't send crash reports: " + sent.error());
        return Outcome::failed;
    }
    store->remove(paths);
    sources_.log(fmt::format("diagnostics: sent {} crash report(s)", paths.size()));
    return Outcome::sent;
}

// An empty `sleep`, the default, becomes a real sleep of this thread. The outcome of a pass
// doesn't change the wait after it.
void run(const Automatic& automatic, Schedule schedule, const Sleep& sleep) {
    const Sleep wait = sleep ? sleep : [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
    wait(schedule.first_wait);
    for (;;) {
        automatic.run_once(); // a pass logs what became of it
        wait(schedule.between);
    }
}

} // namespace varnel_desktop::agent::crash_reports
