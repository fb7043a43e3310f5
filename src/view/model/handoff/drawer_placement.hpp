#pragma once
// Where the review drawer sits next to its thread, in points: below it when the conversation area is narrow,
// beside it in a split when it is wide, the drawer's width in the split held between the smallest pane and
// what leaves the thread its smallest pane. The arrangement is chosen afresh at every layout.

#include <optional>

namespace varnel_desktop::view::model::handoff {

inline constexpr float split_threshold = 720.0F;
inline constexpr float smallest_pane = 320.0F;
inline constexpr float largest_drawer = 720.0F;
inline constexpr float default_drawer_width = 420.0F;
inline constexpr float drawer_step = 40.0F;
// In the stacked arrangement the thread keeps this share of the height, the drawer the rest.
inline constexpr double stacked_thread_share = 0.4;

enum class Arrangement {
    thread_only, // the drawer is closed: the thread fills the area
    stacked,     // the drawer below the thread
    split,       // the drawer beside the thread, its divider draggable
};

[[nodiscard]] Arrangement arrangement(bool drawer_open, float available_width);

// The widest the drawer may be in the split: what leaves the thread its smallest pane, within 320 to 720.
[[nodiscard]] float largest_drawer_width(float available_width);

// The drawer's width in the split from the stored preference (none when there are no preferences): a value
// that is not a finite number counts as the default, and the result lies within the split's range.
[[nodiscard]] float drawer_width(float available_width, std::optional<float> stored);

// The drawer's width after a step control: from its current size (the default when the split has not been
// laid out yet), cut at the split's range rather than refused.
[[nodiscard]] float stepped_drawer_width(float available_width, std::optional<float> current, float step);

// The thread's height in the stacked arrangement, in whole pixels, for an area this high.
[[nodiscard]] int stacked_thread_height(int height);

} // namespace varnel_desktop::view::model::handoff
