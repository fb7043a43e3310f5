/*
 * Checks which window edges a point takes hold of, from the window size, the point and the width
 * of the band along its borders. A table covers both sides of the band's limits and points outside
 * the window, and two more checks cover a window whose bands overlap.
 */
#include "view/model/shell/resize_edges.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::shell {
namespace {

TEST(ResizeEdges, APointGrabsTheEdgesItIsNear) {
    struct Case {
        const char* what;
        int x, y;
        Edges want;
    };
    // A 400 x 300 window with a 5 px band.
    const Case cases[] = {
        {"inside", 200, 150, {}},
        {"left band", 0, 150, {.left = true}},
        {"last pixel of the left band", 4, 150, {.left = true}},
        {"just past the left band", 5, 150, {}},
        {"right band", 399, 150, {.right = true}},
        {"top band", 200, 2, {.top = true}},
        {"bottom band", 200, 296, {.bottom = true}},
        {"top-left corner", 1, 1, {.left = true, .top = true}},
        {"bottom-right corner", 398, 298, {.right = true, .bottom = true}},
        {"outside", 400, 150, {}},
        {"negative", -1, 10, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(edges_at(400, 300, c.x, c.y, 5), c.want) << c.what;
    }
    // Narrower than two bands: one side only, the nearer.
    EXPECT_EQ(edges_at(6, 300, 1, 150, 5), (Edges{.left = true}));
    // In 6 px the bands cover x 0 to 4 and 1 to 5, so x = 4 is in both; the last column is 1 px
    // away, the first 4.
    EXPECT_EQ(edges_at(6, 300, 4, 150, 5), (Edges{.right = true}));
}

} // namespace
} // namespace varnel_desktop::view::model::shell
