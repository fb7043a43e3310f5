#include "view/appearance.hpp"
#include "view/chrome.hpp"
#include "view/theme_registry.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::chrome {
namespace {

TEST(StatusPalette, EveryThemeGivesItsOwnColoursAndTheSameRed) {
    ThemeRegistry registry;
    init(registry, embedded_theme_documents());
    const auto families = prefs::themes::families();
    ASSERT_FALSE(families.empty());
    for (const auto& family : families) {
        const Theme& light = registry.theme_or_default(std::string(family.light), prefs::Mode::light);
        const Theme& dark = registry.theme_or_default(std::string(family.dark), prefs::Mode::dark);
        const Palette a = status_palette(light);
        const Palette b = status_palette(dark);
        // Light to dark changes every entry but the fixed red.
        for (const Field field : {Field::background, Field::sidebar, Field::secondary, Field::border,
                                  Field::foreground, Field::muted, Field::success, Field::warning}) {
            EXPECT_NE(a.get(field), b.get(field)) << family.light << " " << static_cast<int>(field);
        }
        EXPECT_EQ(a.red, b.red);
        EXPECT_EQ(qcolor(a, Field::red), QColor(0xE5, 0x34, 0x2B));
        EXPECT_EQ(qcolor(a, Field::background), colour_of(light, "background")) << family.light;
        EXPECT_EQ(qcolor(b, Field::muted), colour_of(dark, "muted.foreground")) << family.dark;
        EXPECT_EQ(qcolor(b, Field::warning), colour_of(dark, "warning.background")) << family.dark;
        EXPECT_EQ(qcolor(a, Field::success), colour_of(light, "success.background")) << family.light;
        EXPECT_EQ(qcolor(a, Field::sidebar), colour_of(light, "sidebar.background")) << family.light;
    }
}

TEST(StatusPalette, AKeyTheThemeLeavesOutTakesTheDefaultThemesColour) {
    Theme sparse{"Sparse", prefs::Mode::dark, {{"background", Rgba{1, 2, 3, 255}}}};
    const Palette palette = status_palette(sparse);
    EXPECT_EQ(qcolor(palette, Field::background), QColor(1, 2, 3));
    EXPECT_EQ(qcolor(palette, Field::muted), colour_of(default_theme(prefs::Mode::dark), "muted.foreground"));
}

} // namespace
} // namespace varnel_desktop::view::chrome
