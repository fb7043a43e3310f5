#pragma once
// The status colours of the main window's pieces: eight colours copied from the active theme and one fixed
// red that is the same in every theme and mode. Built afresh for every render, so a theme switch recolours
// every piece at the next one.
//
// Usage:
//     const look::Palette palette = look::Palette::of([&](std::string_view key) { return lookup(key); });
//     const look::Hsla red = palette.get(look::Field::red);

#include "view/model/look/colour.hpp"

#include <functional>
#include <string_view>

namespace varnel_desktop::view::model::look {

// Hue, saturation and lightness in [0, 1] (hue as a fraction of a turn), alpha in [0, 1].
struct Hsla {
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 1;

    friend bool operator==(const Hsla&, const Hsla&) = default;
};

Hsla to_hsla(const Rgba& colour);
Rgba to_rgba(const Hsla& colour);

// Which colour of the palette a piece is drawn in.
enum class Field { background, sidebar, secondary, border, foreground, muted, red, success, warning };

// #E5342B, fully opaque.
inline constexpr Rgba fixed_red{0xE5, 0x34, 0x2B, 0xFF};

struct Palette {
    Hsla background;
    Hsla sidebar;
    Hsla secondary;
    Hsla border;
    Hsla foreground;
    Hsla muted;
    Hsla red;
    Hsla success;
    Hsla warning;

    // `theme` gives the active theme's colour of a key (with the theme system's own default for a key the
    // theme leaves out).
    static Palette of(const std::function<Rgba(std::string_view key)>& theme);

    Hsla get(Field field) const;

    friend bool operator==(const Palette&, const Palette&) = default;
};

} // namespace varnel_desktop::view::model::look
