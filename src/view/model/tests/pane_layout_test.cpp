#include "view/model/thread/pane_layout.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

TEST(PaneLayout, TheComposerNeverTakesMoreThan55PercentOfTheColumn) {
    struct Case {
        int height;
        int wanted;
        PaneSizes want;
    };
    const Case cases[] = {
        {800, 120, {680, 120}},  // a one-line composer: the turns take the rest
        {800, 440, {360, 440}},  // exactly 55 %
        {800, 600, {360, 440}},  // taller: held at 55 %
        {400, 300, {180, 220}},  // a short window
        {1000, 551, {450, 550}}, // one pixel over
        {101, 100, {46, 55}},    // 55.55 px: whole pixels, never over
        {0, 100, {0, 0}},        {-5, 100, {0, 0}}, {600, 0, {600, 0}}, // no composer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pane_sizes(c.height, c.wanted), c.want) << c.height << " " << c.wanted;
    }
}

} // namespace
} // namespace varnel_desktop::view::model::thread
