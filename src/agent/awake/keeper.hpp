#pragma once
// One pass of keep-awake, and what lasts between passes: the hold, and the previous pass's readings of both
// clocks.
//
// A pass first looks for a sleep: when the wall clock moved on more than the monotonic one (which stands
// still while the computer sleeps) by more than 5 s, it logs
// "awake: the computer slept for {s}s, from about {HH:MM:SS} to {HH:MM:SS}" (local times); a wall clock set
// backwards gives no line. Then it asks for mains power ("on power", else "on battery") and wants the hold
// as the policy says:
//     on_ac: on mains power only;  always: always;  never: never.
// Wanted and not held: take it, "awake: keeping the computer awake ({reason})", or, failing,
// "awake: couldn't keep the computer awake: {why}" (the next pass tries again). Held and not wanted:
// "awake: letting the computer sleep ({reason})" and let go. Otherwise nothing and no line.
// Dropping the keeper lets go of a hold without a line.

#include "agent/awake/layers.hpp"
#include "prefs/prefs.hpp"

#include <chrono>
#include <memory>

namespace varnel_desktop::agent::awake {

inline constexpr std::chrono::seconds longest_unnoticed_gap{5};

class Keeper {
public:
    // Takes both clocks' readings as the previous ones.
    explicit Keeper(Layers layers);

    void pass(prefs::KeepAwake policy);
    bool holding() const { return hold_ != nullptr; }

private:
    void notice_sleep();

    Layers layers_;
    std::unique_ptr<Hold> hold_;
    std::chrono::steady_clock::time_point previous_monotonic_;
    std::chrono::system_clock::time_point previous_wall_;
};

} // namespace varnel_desktop::agent::awake
