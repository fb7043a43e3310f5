#include "view/model/look/focus_ring.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace varnel_desktop::view::model::look {
namespace {

TEST(FocusRing, ContrastIsTheRatioOfRelativeLuminances) {
    EXPECT_NEAR(focus_contrast({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(focus_contrast({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);
    EXPECT_NEAR(focus_contrast({119, 119, 119}, {255, 255, 255}), 4.48, 0.01);
    EXPECT_NEAR(focus_contrast({40, 40, 40}, {40, 40, 40}), 1.0, 1e-9);
}

TEST(FocusRing, TheAccentIsKeptWhereItStandsOutAndDeepenedWhereItDoesNot) {
    const Rgba light_background{0xfb, 0xfb, 0xfa};
    const Rgba light_sidebar{0xf3, 0xf3, 0xf1};
    const Rgba dark_background{0x17, 0x18, 0x1c};
    struct Case {
        const char* what;
        Rgba accent;
        std::vector<Rgba> backgrounds;
        bool kept;
    };
    const Case cases[] = {
        {"a strong accent on light", {0x6d, 0x4f, 0xd1}, {light_background, light_sidebar}, true},
        {"a pale accent on light", {0x8a, 0xa0, 0xcc}, {light_background, light_sidebar}, false},
        {"a dim accent on dark", {0x3a, 0x40, 0x60}, {dark_background}, false},
        {"translucent accent: drawn opaque", {0x6d, 0x4f, 0xd1, 0x40}, {light_background}, false},
    };
    for (const auto& c : cases) {
        const Rgba got = focus_ring_colour(c.accent, c.backgrounds);
        EXPECT_EQ(got.alpha, 255) << c.what;
        for (const Rgba& background : c.backgrounds) {
            EXPECT_GE(focus_contrast(got, background), focus_contrast_floor) << c.what;
        }
        if (c.kept) {
            EXPECT_EQ(got, c.accent) << c.what;
        } else if (c.accent.alpha == 255) {
            EXPECT_NE(got, c.accent) << c.what;
        }
    }
    // Deepened, not replaced: the pale blue stays blue, darker.
    const Rgba deepened = focus_ring_colour({0x8a, 0xa0, 0xcc}, std::vector<Rgba>{light_background});
    EXPECT_LT(deepened.red, 0x8a);
    EXPECT_GT(deepened.blue, deepened.red);
}

} // namespace
} // namespace varnel_desktop::view::model::look
