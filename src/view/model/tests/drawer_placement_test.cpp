/*
 * Pins the arithmetic that places the drawer beside or below the thread. The open flag and the
 * available width choose the arrangement; the split then takes a drawer width from the stored
 * preference or from a step, while the stacked form gives the thread a share of the height. Both
 * width functions keep their results in the same range, from 320 up to the smaller of 720 and the
 * available width less 320.
 */
#include "view/model/handoff/drawer_placement.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace varnel_desktop::view::model::handoff {
namespace {

// The threshold belongs to the split: 720 splits and 719.9 stacks. A closed drawer gives
// thread_only at both widths tried, one on each side of the threshold.
TEST(DrawerPlacement, TheWidthChoosesTheArrangementAtTheThreshold) {
    struct Case {
        bool open;
        float width;
        Arrangement want;
    };
    const Case cases[] = {
        {true, 720.0F, Arrangement::split},         {true, 719.9F, Arrangement::stacked},
        {true, 0.0F, Arrangement::stacked},         {true, 2400.0F, Arrangement::split},
        {false, 1200.0F, Arrangement::thread_only}, {false, 300.0F, Arrangement::thread_only},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arrangement(c.open, c.width), c.want) << c.open << " " << c.width;
    }
}

// At 740 the drawer may take 740 - 320 = 420, so a stored 700 is cut to 420. At 1200 that limit
// would be 880, and the cap of 720 applies instead. NaN and both infinities count as no preference
// and give the default of 420, so positive infinity must not be clamped to 720.
TEST(DrawerPlacement, TheStoredWidthIsHeldWithinWhatLeavesTheThreadItsPane) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float width;
        std::optional<float> stored;
        float want;
    };
    const Case cases[] = {
        {740.0F, 700.0F, 420.0F},                                   // the thread keeps its 320
        {740.0F, 380.0F, 380.0F},        {1200.0F, 900.0F, 720.0F}, // never over 720
        {1200.0F, 300.0F, 320.0F},                                  // never under the smallest pane
        {1200.0F, 555.5F, 555.5F},       {1200.0F, nan, 420.0F},    // a damaged file
        {1200.0F, inf, 420.0F},          {1200.0F, -inf, 420.0F},
        {1200.0F, std::nullopt, 420.0F}, // no preferences at all
        {720.0F, 420.0F, 400.0F},        // the narrowest split
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(drawer_width(c.width, c.stored), c.want) << c.width << " " << c.stored.value_or(-1);
    }
}

// The step is added first and the sum is then held in range. At 1200, 700 + 40 = 740 stops at 720
// and 340 - 40 = 300 stops at 320; at 800, 460 + 40 = 500 stops at 800 - 320 = 480.
TEST(DrawerPlacement, AStepMovesFromTheCurrentSizeAndStopsAtTheRange) {
    struct Case {
        float width;
        std::optional<float> current;
        float step;
        float want;
    };
    const Case cases[] = {
        {1200.0F, std::nullopt, drawer_step, 460.0F}, // not laid out yet: from the default
        {1200.0F, 500.0F, -drawer_step, 460.0F},      {1200.0F, 700.0F, drawer_step, 720.0F},
        {1200.0F, 340.0F, -drawer_step, 320.0F},      {800.0F, 460.0F, drawer_step, 480.0F},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(stepped_drawer_width(c.width, c.current, c.step), c.want)
            << c.width << " " << c.current.value_or(-1) << " " << c.step;
    }
}

TEST(DrawerPlacement, TheStackedThreadKeepsFortyPercentOfTheHeight) {
    // Fractions are dropped: 801 gives 320.4 and so 320, and 3 gives 1.2 and so 1. A negative
    // height gives 0, not a negative size.
    const std::pair<int, int> cases[] = {{1000, 400}, {801, 320}, {0, 0}, {-10, 0}, {3, 1}};
    for (const auto& [height, want] : cases) {
        EXPECT_EQ(stacked_thread_height(height), want) << height;
    }
}

} // namespace
} // namespace varnel_desktop::view::model::handoff
