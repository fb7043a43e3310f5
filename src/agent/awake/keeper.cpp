/*
 * Turns the policy and the power source into a hold that is either present or absent, and touches
 * it only when that has to change. A pass first compares how far the two clocks moved since the
 * previous pass, then settles the hold, so a sleep is logged before any line about the hold.
 */
#include "agent/awake/keeper.hpp"

#include <array>
#include <ctime>
#include <fmt/format.h>

namespace varnel_desktop::agent::awake {
namespace {

std::string local_clock_time(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::array<char, 16> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
    return std::string(text.data(), length);
}

bool wanted(prefs::KeepAwake policy, bool on_mains) {
    switch (policy) {
    case prefs::KeepAwake::always:
        return true;
    case prefs::KeepAwake::on_ac:
        return on_mains;
    case prefs::KeepAwake::never:
        return false;
    }
    // Reached only by a value outside the enumeration, which asks for no hold.
    return false;
}

} // namespace

Keeper::Keeper(Layers layers)
    : layers_(std::move(layers)), previous_monotonic_(layers_.monotonic()), previous_wall_(layers_.wall()) {}

void Keeper::notice_sleep() {
    const auto monotonic = layers_.monotonic();
    const auto wall = layers_.wall();
    // A wall clock set backwards skips the comparison, but both readings are still stored below,
    // so the next pass measures from the new time.
    if (wall >= previous_wall_) {
        const auto wall_elapsed = wall - previous_wall_;
        const auto monotonic_elapsed = monotonic - previous_monotonic_;
        if (wall_elapsed >= monotonic_elapsed) {
            // If the wall clock moved 610 s and the monotonic one 10 s, the gap is 600 s; with the
            // wall clock now at 12:10:10, the sleep is put at 12:00:10. The end is the time of
            // this pass, hence "about" in the line.
            const auto gap =
                std::chrono::duration_cast<std::chrono::nanoseconds>(wall_elapsed - monotonic_elapsed);
            if (gap > longest_unnoticed_gap) {
                const auto fell_asleep =
                    wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(gap);
                layers_.log(fmt::format("awake: the computer slept for {}s, from about {} to {}",
                                        std::chrono::duration_cast<std::chrono::seconds>(gap).count(),
                                        local_clock_time(fell_asleep), local_clock_time(wall)));
            }
        }
    }
    previous_monotonic_ = monotonic;
    previous_wall_ = wall;
}

void Keeper::pass(prefs::KeepAwake policy) {
    notice_sleep();
    const bool on_mains = layers_.on_mains();
    const std::string_view reason = on_mains ? "on power" : "on battery";
    const bool wants = wanted(policy, on_mains);
    if (wants && !hold_) {
        auto taken = layers_.take();
        if (!taken) {
            layers_.log(fmt::format("awake: couldn't keep the computer awake: {}", taken.error()));
            return;
        }
        hold_ = std::move(*taken);
        layers_.log(fmt::format("awake: keeping the computer awake ({})", reason));
    } else if (!wants && hold_) {
        layers_.log(fmt::format("awake: letting the computer sleep ({})", reason));
        hold_.reset();
    }
}

} // namespace varnel_desktop::agent::awake
