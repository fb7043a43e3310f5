/*
 * Keeps one start time and duration per key and turns the time since that start into eased
 * progress. A finished run stays in the map at progress 1 until keep drops its key, which is what
 * lets the key start again.
 */
#include "view/model/sidebar/animations.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::sidebar {

double ease_in_out(double t) {
    t = std::clamp(t, 0.0, 1.0);
    if (t < 0.5) {
        return 2 * t * t;
    }
    // The second half mirrors the first: t = 0.75 gives back = 0.5 and a result of 0.875.
    const double back = -2 * t + 2;
    return 1 - back * back / 2;
}

Animations::Animations(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {}

double Animations::progress(std::string_view key, std::chrono::milliseconds duration) {
    if (!enabled_) {
        return 1;
    }
    const auto now = clock_();
    auto found = runs_.find(key);
    if (found == runs_.end()) {
        // The duration is fixed by the call that starts the key; a different one passed later is
        // ignored.
        found = runs_.emplace(std::string(key), Run{now, duration}).first;
    }
    const auto& run = found->second;
    // Also keeps the division below from dividing by zero.
    if (run.duration.count() <= 0) {
        return 1;
    }
    const std::chrono::duration<double, std::milli> gone = now - run.start;
    return ease_in_out(gone.count() / static_cast<double>(run.duration.count()));
}

bool Animations::running() const {
    if (!enabled_) {
        return false;
    }
    const auto now = clock_();
    return std::ranges::any_of(
        runs_, [&](const auto& entry) { return now - entry.second.start < entry.second.duration; });
}

void Animations::keep(const std::set<std::string, std::less<>>& drawn) {
    std::erase_if(runs_, [&](const auto& entry) { return !drawn.contains(entry.first); });
}

} // namespace varnel_desktop::view::model::sidebar
