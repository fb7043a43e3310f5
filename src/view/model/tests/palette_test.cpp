#include "view/model/look/palette.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::look {
namespace {

TEST(Palette, TheFixedRedIsTheSameWhateverTheTheme) {
    const Hsla red = to_hsla(fixed_red);
    EXPECT_NEAR(red.h * 360, 2.9, 0.05);
    EXPECT_NEAR(red.s, 0.782, 0.001);
    EXPECT_NEAR(red.l, 0.533, 0.001);
    EXPECT_EQ(red.a, 1);
    const Palette light = Palette::of([](std::string_view) { return Rgba{250, 250, 250, 255}; });
    const Palette dark = Palette::of([](std::string_view) { return Rgba{10, 10, 10, 255}; });
    EXPECT_EQ(light.red, red);
    EXPECT_EQ(dark.red, red);
    EXPECT_NE(light.background, dark.background);
}

TEST(Palette, CopiesEachFieldFromItsThemeKey) {
    std::vector<std::string> asked;
    const auto theme = [&](std::string_view key) {
        asked.emplace_back(key);
        return Rgba{static_cast<std::uint8_t>(asked.size() * 20), 0, 0, 255};
    };
    const Palette palette = Palette::of(theme);
    // The fields first, in their order; then the grounds and the ring their readable shades are made for.
    ASSERT_GE(asked.size(), 8U);
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 8),
              (std::vector<std::string>{"background", "sidebar.background", "secondary.background", "border",
                                        "foreground", "muted.foreground", "success.background",
                                        "warning.background"}));
    const std::pair<Field, std::uint8_t> cases[] = {
        {Field::background, 20},  {Field::sidebar, 40}, {Field::secondary, 60}, {Field::border, 80},
        {Field::foreground, 100}, {Field::muted, 120},  {Field::success, 140},  {Field::warning, 160},
    };
    for (const auto& [field, red] : cases) {
        EXPECT_EQ(to_rgba(palette.get(field)), (Rgba{red, 0, 0, 255})) << int(red);
    }
    EXPECT_EQ(to_rgba(palette.get(Field::red)), fixed_red);
}

TEST(Palette, HslRoundTripsEveryKindOfColour) {
    const Rgba cases[] = {{0, 0, 0, 255},          {255, 255, 255, 255},    {128, 128, 128, 0},
                          {255, 0, 0, 255},        {0, 255, 0, 255},        {0, 0, 255, 255},
                          {0x1a, 0x7a, 0x43, 255}, {0x98, 0x5a, 0x00, 128}, {0x8a, 0xa0, 0xcc, 255},
                          {0xe5, 0x34, 0x2b, 255}};
    for (const auto& c : cases) {
        const Hsla hsla = to_hsla(c);
        EXPECT_GE(hsla.h, 0);
        EXPECT_LT(hsla.h, 1);
        EXPECT_EQ(to_rgba(hsla), c) << int(c.red) << "," << int(c.green) << "," << int(c.blue);
    }
    EXPECT_EQ(to_hsla({255, 255, 255, 255}).s, 0); // lightness 1: no saturation
}

} // namespace
} // namespace varnel_desktop::view::model::look
