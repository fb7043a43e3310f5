#include "view/model/shell/placement.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace varnel_desktop::view::model::shell {
namespace {

const std::string laptop = "0a1b2c3d-0000-4000-8000-00000000000a";
const std::string monitor = "0a1b2c3d-0000-4000-8000-00000000000b";

prefs::SavedWindow saved(float x, float y, float w, float h, std::optional<std::string> display) {
    return {x, y, w, h, std::move(display)};
}

TEST(Frame, TheSavedFrameIsUsedOnlyOnItsDisplayAndOnlyWhereItFits) {
    const Display main{laptop, 1440, 900};
    const std::vector<Display> displays = {main, {std::nullopt, 3000, 2000}, {monitor, 2560, 1440}};
    struct Case {
        const char* what;
        std::optional<prefs::SavedWindow> saved;
        Placement want;
    };
    const Case cases[] = {
        {"no saved frame", std::nullopt, {std::nullopt, 220, 100, 1000, 700}},
        {"raised to the minimum size", saved(100, 100, 500, 300, laptop), {0, 100, 100, 620, 400}},
        {"as saved", saved(300, 200, 1200, 800, monitor), {2, 300, 200, 1200, 800}},
        {"no display saved", saved(100, 100, 800, 600, std::nullopt), {std::nullopt, 320, 150, 800, 600}},
        {"its display is not attached",
         saved(10, 10, 800, 600, "0a1b2c3d-0000-4000-8000-00000000000c"),
         {std::nullopt, 320, 150, 800, 600}},
        {"the id in upper case matches nothing",
         saved(10, 10, 800, 600, "0A1B2C3D-0000-4000-8000-00000000000B"),
         {std::nullopt, 320, 150, 800, 600}},
        {"past the right edge of its display", saved(2000, 100, 800, 600, monitor), {2, 880, 420, 800, 600}},
        {"past the bottom edge", saved(0, 1000, 800, 600, monitor), {2, 880, 420, 800, 600}},
        {"x of -1", saved(-1, 100, 800, 600, monitor), {2, 880, 420, 800, 600}},
        {"exactly filling its display", saved(0, 0, 2560, 1440, monitor), {2, 0, 0, 2560, 1440}},
        {"larger than its display: the main display, shrunk to it",
         saved(0, 0, 1600, 1000, laptop),
         {std::nullopt, 0, 0, 1440, 900}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restored_frame(c.saved, displays, main), c.want) << c.what;
    }
}

// Where panels take part of a display, and at scales that leave a display fewer logical pixels than the
// window asks for (1920 × 1200 at a scale of 2 is 960 × 600), the frame stays inside what windows may use.
TEST(Frame, TheFrameFitsTheUsablePartOfItsDisplayAtAnyScale) {
    const Display doubled{laptop, 960, 600, Area{0, 0, 960, 600}};
    const Display paneled{monitor, 1920, 1080, Area{0, 32, 1920, 1016}};
    const Display tiny{laptop, 800, 360, std::nullopt};
    struct Case {
        const char* what;
        Display main;
        std::optional<prefs::SavedWindow> saved;
        Placement want;
    };
    const Case cases[] = {
        {"first start at a scale of 2", doubled, std::nullopt, {std::nullopt, 0, 0, 960, 600}},
        {"first start below a top panel", paneled, std::nullopt, {std::nullopt, 460, 190, 1000, 700}},
        {"saved under the top panel", paneled, saved(100, 10, 800, 600, monitor), {0, 560, 240, 800, 600}},
        {"saved inside the usable part", paneled, saved(100, 40, 800, 600, monitor), {0, 100, 40, 800, 600}},
        {"saved taller than the usable part",
         paneled,
         saved(0, 32, 800, 1040, monitor),
         {std::nullopt, 560, 32, 800, 1016}},
        {"saved at a scale of 1, opened at 2",
         doubled,
         saved(100, 100, 1400, 900, laptop),
         {std::nullopt, 0, 0, 960, 600}},
        {"a display below the minimum size", tiny, std::nullopt, {std::nullopt, 0, 0, 800, 400}},
    };
    for (const auto& c : cases) {
        const std::vector<Display> displays = {c.main};
        const Placement got = restored_frame(c.saved, displays, c.main);
        EXPECT_EQ(got, c.want) << c.what;
        const Area area = c.main.usable.value_or(Area{0, 0, c.main.width, c.main.height});
        EXPECT_GE(got.x, area.x) << c.what;
        EXPECT_GE(got.y, area.y) << c.what;
    }
}

TEST(Frame, ADisplaysIdIsStableAndTellsDisplaysApart) {
    const auto id = display_id("Dell Inc.", "U2720Q", "CN0ABC", "DP-1");
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(
        std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << *id;
    EXPECT_EQ(display_id("Dell Inc.", "U2720Q", "CN0ABC", "DP-1"), id);
    for (const auto& other : {display_id("Dell Inc.", "U2720Q", "CN0ABD", "DP-1"),
                              display_id("Dell Inc.", "U2720Q", "CN0ABC", "DP-2"),
                              // The same letters split differently between the parts.
                              display_id("Dell Inc.U", "2720Q", "CN0ABC", "DP-1")}) {
        EXPECT_NE(other, id);
    }
    EXPECT_EQ(display_id("", "", "", ""), std::nullopt);
}

} // namespace
} // namespace varnel_desktop::view::model::shell
