/*
 * Estimates the remaining time from the average rate since the first sample. update has to see the
 * answers as they come, because left measures against the sample it stored.
 */
#include "view/model/state/download_clock.hpp"

#include <algorithm>
#include <variant>

namespace varnel_desktop::view::model::state {

namespace {

const Speech::Loading* timed_download(const Speech& speech) {
    const auto* loading = std::get_if<Speech::Loading>(&speech.value);
    if (loading == nullptr || !loading->downloading || !loading->fraction || loading->error) {
        return nullptr;
    }
    return loading;
}

} // namespace

void DownloadClock::update(const Speech& speech, Moment now) {
    const Speech::Loading* download = timed_download(speech);
    if (download == nullptr) {
        first.reset();
        return;
    }
    // Measured from the old sample, a restarted download would show negative progress.
    if (!first || *download->fraction < first->second) {
        first.emplace(now, *download->fraction);
    }
}

std::optional<Seconds> DownloadClock::left(const Speech& speech, Moment now) const {
    const Speech::Loading* download = timed_download(speech);
    if (!first || download == nullptr) {
        return std::nullopt;
    }
    const double f = *download->fraction;
    const double f0 = first->second;
    const Seconds elapsed = std::max(Seconds(now - first->first), Seconds(0));
    // The minimum time and movement hold back early, jumpy estimates and keep the rate below above
    // zero.
    if (f >= 1.0 || elapsed < std::chrono::seconds(3) || f - f0 < 0.005) {
        return std::nullopt;
    }
    // From 0.10 to 0.30 in 10 seconds is 0.02 a second, so the remaining 0.70 takes 35 seconds.
    const double rate = (f - f0) / elapsed.count();
    return Seconds((1.0 - f) / rate);
}

} // namespace varnel_desktop::view::model::state
