// Every embedded theme can be read: the window's text, secondary text and status words reach 4.5:1 on every
// ground they are drawn on (a selected row's too) and its marks and focus ring 3:1; the High contrast
// themes 7:1 and 4.5:1. The ratios are computed from the embedded theme tables, in the shades the window
// draws with; the fixed red stays the red of fills.

#include "prefs/theme_families.hpp"
#include "view/look/appearance.hpp"
#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace varnel_desktop::view::testing {
namespace {

using model::look::Field;
using model::look::Rgba;

// QColor gives its channels as ints from 0 to 255, so the casts to bytes lose nothing. Alpha is
// carried along because over() needs it to blend a translucent colour with its ground.
Rgba rgba(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.alpha())};
}

// One ink and the ratio it has to reach. The ink is kept as the theme gives it, perhaps
// translucent, and is blended only once the ground is known.
struct Drawn {
    std::string what;
    Rgba ink;
    double target;
};

class Contrast : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts from a freshly filled
    // registry.
    Contrast() { look::init(registry_, look::embedded_theme_documents()); }

    // Each theme of the five families, as the registry holds it.
    std::vector<const look::Theme*> themes() const {
        std::vector<const look::Theme*> all;
        for (const auto& family : prefs::themes::families()) {
            for (const auto& [name, mode] :
                 {std::pair{family.light, prefs::Mode::light}, std::pair{family.dark, prefs::Mode::dark}}) {
                // theme_or_default returns a theme whatever the name, so a family naming a missing
                // theme would go unnoticed without this check. It is an EXPECT because an ASSERT
                // cannot be used in a function that returns a value.
                EXPECT_TRUE(registry_.holds(name)) << name;
                all.push_back(&registry_.theme_or_default(std::string(name), mode));
            }
        }
        return all;
    }

    // themes() hands out addresses of what this registry returns by reference, so they must not be
    // kept beyond the fixture.
    look::ThemeRegistry registry_;
};

TEST_F(Contrast, TextAndMarksReachTheirTargetOnEveryGroundOfEveryTheme) {
    for (const look::Theme* theme : themes()) {
        // Three ways to a colour: key reads the theme's own entry, while text and mark ask for the
        // shade the window uses for words and for icons. The same Field can therefore be held to
        // two different targets.
        const auto key = [&](std::string_view k) { return rgba(look::colour_of(*theme, k)); };
        // The targets come from the theme itself, so the stricter themes need no special case
        // here.
        const model::look::Targets targets = look::contrast_targets(*theme);
        const model::look::Palette palette = look::status_palette(*theme);
        const auto text = [&](Field f) { return rgba(look::text_qcolor(palette, f)); };
        const auto mark = [&](Field f) { return rgba(look::mark_qcolor(palette, f)); };
        std::vector<Drawn> drawn{
            {"text", text(Field::foreground), targets.text},
            {"secondary text", text(Field::muted), targets.text},
            {"red text", text(Field::red), targets.text},
            {"success text", text(Field::success), targets.text},
            {"warning text (Needs your approval)", text(Field::warning), targets.text},
            {"sidebar text", key("sidebar.foreground"), targets.text},
            {"secondary mark", mark(Field::muted), targets.mark},
            {"red mark", mark(Field::red), targets.mark},
            {"success mark", mark(Field::success), targets.mark},
            {"warning mark", mark(Field::warning), targets.mark},
            {"unread dot and focus ring", rgba(look::qcolor(palette.ring)), targets.mark},
        };
        // The order matters twice: ground_names labels these by index, and the first entry serves
        // below as the window's background. A ground added or moved in model::look::grounds needs
        // the same change in the names; with more than four, at() would throw.
        const std::array grounds = model::look::grounds(key);
        const std::array<std::string_view, 4> ground_names{"background", "sidebar", "selected row",
                                                           "secondary background"};
        for (std::size_t g = 0; g < grounds.size(); ++g) {
            for (const Drawn& d : drawn) {
                // The ink is laid over the ground before measuring, because what the eye sees of a
                // translucent ink depends on what lies beneath it. An opaque ink comes through
                // unchanged.
                const double ratio =
                    model::look::contrast(model::look::over(d.ink, grounds.at(g)), grounds.at(g));
                EXPECT_GE(ratio, d.target)
                    << fmt::format("{}: {} on {}: {:.2f}:1", theme->name, d.what, ground_names.at(g), ratio);
            }
        }
        // Buttons, tooltips and links on their own grounds.
        const std::vector<std::pair<std::string_view, std::string_view>> pairs{
            {"primary.foreground", "primary.background"},
            {"secondary.foreground", "secondary.background"},
            {"popover.foreground", "popover.background"},
            {"link.foreground", "background"},
        };
        for (const auto& [ink, ground] : pairs) {
            // A button's ground can be translucent too, so it is first laid over the window's
            // background, and the ink then over that result. Measuring against the raw ground
            // colour would give a ratio for a colour that is not on the screen.
            const Rgba on = model::look::over(key(ground), grounds.front());
            const double ratio = model::look::contrast(model::look::over(key(ink), on), on);
            EXPECT_GE(ratio, targets.text)
                << fmt::format("{}: {} on {}: {:.2f}:1", theme->name, ink, ground, ratio);
        }
    }
}

TEST_F(Contrast, TheFixedRedStaysForFillsAndOnlyTextTakesADarkerShade) {
    for (const look::Theme* theme : themes()) {
        const model::look::Palette palette = look::status_palette(*theme);
        EXPECT_EQ(model::look::to_rgba(palette.get(Field::red)), model::look::fixed_red) << theme->name;
        // Dark themes are left out because there the readable shade of red may have to be lighter
        // than the fixed one, as the next test shows on a dark ground.
        if (theme->mode == prefs::Mode::light) {
            EXPECT_LT(model::look::luminance(rgba(look::text_qcolor(palette, Field::red))),
                      model::look::luminance(model::look::fixed_red))
                << theme->name;
        }
    }
}

TEST(ReadableShade, IsTheColourItselfWhenItReachesAndTheNearestShadeThatDoesWhenNot) {
    // The grey is the harder ground for dark ink. The fixed red reaches about 4.3:1 on white but
    // only 3.8:1 on the grey, so it has to darken until the grey passes at 4.5, and white then
    // passes as well. Black is far above the target on both and comes back unchanged. The 25:1
    // asked for at the end is beyond black on white, which is 21:1.
    const std::array light{Rgba{255, 255, 255, 255}, Rgba{240, 240, 240, 255}};
    const Rgba black{0, 0, 0, 255};
    EXPECT_EQ(model::look::readable(black, light, 4.5), black);
    const Rgba red = model::look::readable(model::look::fixed_red, light, 4.5);
    EXPECT_GE(model::look::contrast(red, light[1]), 4.5);
    EXPECT_LT(model::look::contrast(red, light[1]), 4.7); // no darker than it needs to be
    const std::array dark{Rgba{23, 24, 28, 255}};
    // On this ground the fixed red reaches about 4.1:1, short of 7, and darkening would only lower
    // that, so the shade has to move towards white.
    const Rgba lighter = model::look::readable(model::look::fixed_red, dark, 7.0);
    EXPECT_GE(model::look::contrast(lighter, dark[0]), 7.0);
    EXPECT_GT(model::look::luminance(lighter), model::look::luminance(model::look::fixed_red));
    // Out of reach: as far as a shade goes.
    EXPECT_EQ(model::look::readable(Rgba{128, 128, 128, 255}, light, 25.0), black);
}

} // namespace
} // namespace varnel_desktop::view::testing
