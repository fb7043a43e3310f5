#pragma once
// Short keyed animations (a thread row's just-left tint, a leaving row): each key starts the first time it
// is asked for and runs its duration once, eased in and out. The clock is handed in; with animations off
// (screenshots, tests of the finished look) every animation is already at its end.
//
// Usage:
//     sidebar::Animations animations(clock);
//     const double p = animations.progress("left-3", 300ms);   // 0 → 1, eased
//     animations.keep({"left-3", "leave-c1"});                  // after a render: forget the keys not drawn
//     if (animations.running()) { … draw again soon … }

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::sidebar {

// Quadratic ease-in-out of t in [0, 1].
double ease_in_out(double t);

class Animations {
public:
    using Clock = std::chrono::steady_clock;

    explicit Animations(std::function<Clock::time_point()> clock = Clock::now);

    // Off: every progress is 1 at once.
    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // The eased progress of `key`, started now when it is new.
    double progress(std::string_view key, std::chrono::milliseconds duration);
    // Whether some animation asked for has not reached its end.
    bool running() const;
    // Forgets every key not in `drawn`, so that a key drawn again later starts again.
    void keep(const std::set<std::string, std::less<>>& drawn);

private:
    struct Run {
        Clock::time_point start;
        std::chrono::milliseconds duration;
    };

    std::function<Clock::time_point()> clock_;
    bool enabled_ = true;
    std::map<std::string, Run, std::less<>> runs_;
};

} // namespace varnel_desktop::view::model::sidebar
