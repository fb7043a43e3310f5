#include "view/model/shell/title_drag.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::shell {
namespace {

// One gesture as the strip sees it: "p1", "p2", "p3" press with that click count, "m" move with the button
// down, "h" move with it up (hover), "r" release. `moves` is how many window moves it starts, `zooms` how
// many zooms.
struct Gesture {
    std::string name;
    std::vector<std::string> events;
    int moves;
    int zooms;
};

class TitleDragGestures : public ::testing::TestWithParam<Gesture> {};

TEST_P(TitleDragGestures, StartOnlyWhatTheGestureAsks) {
    TitleDrag drag;
    int moves = 0;
    int zooms = 0;
    for (const auto& event : GetParam().events) {
        if (event.front() == 'p') {
            zooms += drag.press(event.back() - '0') == TitleDrag::Press::Zoom ? 1 : 0;
        } else if (event == "m" || event == "h") {
            moves += drag.move(event == "m") ? 1 : 0;
        } else {
            drag.release();
        }
    }
    EXPECT_EQ(moves, GetParam().moves);
    EXPECT_EQ(zooms, GetParam().zooms);
}

INSTANTIATE_TEST_SUITE_P(Strip, TitleDragGestures,
                         ::testing::Values(Gesture{"PressAndReleaseWithoutMoving", {"p1", "r", "m"}, 0, 0},
                                           Gesture{"PressThenDrag", {"p1", "m"}, 1, 0},
                                           Gesture{"OneDragStartsOneMove", {"p1", "m", "m", "m"}, 1, 0},
                                           Gesture{"HoverAfterPressDisarms", {"p1", "h", "m"}, 0, 0},
                                           Gesture{
                                               "DoublePressZoomsAndDoesNotArm", {"p1", "r", "p2", "m"}, 0, 1},
                                           Gesture{"TriplePressNeitherZoomsNorArms", {"p3", "m"}, 0, 0},
                                           Gesture{"ANewPressArmsAgain", {"p1", "m", "r", "p1", "m"}, 2, 0}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace varnel_desktop::view::model::shell
