/*
 * Checks where the status palette takes its colours from: most fields read a key of the theme, the
 * red is the same in every theme, and a key the theme lacks falls back to the default theme of the
 * same mode. The first test runs over the embedded families in a filled registry; the second
 * builds a theme by hand and needs none.
 */
#include "view/look/appearance.hpp"
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::look {
namespace {

TEST(StatusPalette, EveryThemeGivesItsOwnColoursAndTheSameRed) {
    ThemeRegistry registry;
    init(registry, embedded_theme_documents());
    const auto families = prefs::themes::families();
    // With no families the loop would check nothing and still pass.
    ASSERT_FALSE(families.empty());
    for (const auto& family : families) {
        const Theme& light = registry.theme_or_default(std::string(family.light), prefs::Mode::light);
        const Theme& dark = registry.theme_or_default(std::string(family.dark), prefs::Mode::dark);
        const model::look::Palette a = status_palette(light);
        const model::look::Palette b = status_palette(dark);
        // Light to dark changes every entry but the fixed red.
        for (const model::look::Field field :
             {model::look::Field::background, model::look::Field::sidebar, model::look::Field::secondary,
              model::look::Field::border, model::look::Field::foreground, model::look::Field::muted,
              model::look::Field::success, model::look::Field::warning}) {
            // A family that uses one colour in both its light and its dark theme for any of these
            // fields fails here.
            EXPECT_NE(a.get(field), b.get(field)) << family.light << " " << static_cast<int>(field);
        }
        EXPECT_EQ(a.red, b.red);
        EXPECT_EQ(qcolor(a, model::look::Field::red), QColor(0xE5, 0x34, 0x2B));
        EXPECT_EQ(qcolor(a, model::look::Field::background), colour_of(light, "background")) << family.light;
        // The keys differ in kind: muted comes from a foreground key, while warning and success
        // come from background keys. The palette holds these values as the theme states them, not
        // adjusted for reading.
        EXPECT_EQ(qcolor(b, model::look::Field::muted), colour_of(dark, "muted.foreground")) << family.dark;
        EXPECT_EQ(qcolor(b, model::look::Field::warning), colour_of(dark, "warning.background"))
            << family.dark;
        EXPECT_EQ(qcolor(a, model::look::Field::success), colour_of(light, "success.background"))
            << family.light;
        EXPECT_EQ(qcolor(a, model::look::Field::sidebar), colour_of(light, "sidebar.background"))
            << family.light;
    }
}

TEST(StatusPalette, AKeyTheThemeLeavesOutTakesTheDefaultThemesColour) {
    // Only the background is given, so muted has to come from elsewhere; the mode is dark, and so
    // the default dark theme supplies it.
    Theme sparse{"Sparse", prefs::Mode::dark, {{"background", model::look::Rgba{1, 2, 3, 255}}}};
    const model::look::Palette palette = status_palette(sparse);
    EXPECT_EQ(qcolor(palette, model::look::Field::background), QColor(1, 2, 3));
    EXPECT_EQ(qcolor(palette, model::look::Field::muted),
              colour_of(default_theme(prefs::Mode::dark), "muted.foreground"));
}

} // namespace
} // namespace varnel_desktop::view::look
