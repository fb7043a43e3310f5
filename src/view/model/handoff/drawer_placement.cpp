/*
 * Turns the available size into an arrangement and into pane sizes, with both width functions
 * sharing one upper limit so that a stored and a stepped width obey the same range.
 */
#include "view/model/handoff/drawer_placement.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::handoff {

Arrangement arrangement(bool drawer_open, float available_width) {
    if (!drawer_open)
        return Arrangement::thread_only;
    return available_width >= split_threshold ? Arrangement::split : Arrangement::stacked;
}

// At 1000 points the limit is 1000 - 320 = 680; at 600 the remaining 280 is raised to 320. The
// result is at least the smallest pane, so the clamps below get ordered bounds.
float largest_drawer_width(float available_width) {
    const float room = std::isfinite(available_width) ? available_width - smallest_pane : 0.0F;
    return std::clamp(room, smallest_pane, largest_drawer);
}

float drawer_width(float available_width, std::optional<float> stored) {
    const float wanted = stored && std::isfinite(*stored) ? *stored : default_drawer_width;
    return std::clamp(wanted, smallest_pane, largest_drawer_width(available_width));
}

float stepped_drawer_width(float available_width, std::optional<float> current, float step) {
    const float from = current && std::isfinite(*current) ? *current : default_drawer_width;
    // From 660 a step of 40 in a 1000-point area gives 700, cut to 680.
    return std::clamp(from + step, smallest_pane, largest_drawer_width(available_width));
}

int stacked_thread_height(int height) {
    if (height <= 0)
        return 0;
    return static_cast<int>(std::floor(height * stacked_thread_share));
}

} // namespace varnel_desktop::view::model::handoff
