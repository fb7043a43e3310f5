#pragma once
// The status colours of the main window's pieces: eight colours copied from the active theme and one fixed
// red that is the same in every theme and mode. Built afresh for every render, so a theme switch recolours
// every piece at the next one.
//
// Usage:
//     const look::Palette palette = look::Palette::of([&](std::string_view key) { return lookup(key); });
//     const look::Hsla red = palette.get(look::Field::red);

#include "view/model/look/colour.hpp"
#include "view/model/look/contrast.hpp"

#include <array>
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

// The grounds text is drawn on: the window's background, the sidebar, a selected or hovered row of the
// sidebar, and the secondary background of cards and buttons.
std::array<Rgba, 4> grounds(const std::function<Rgba(std::string_view key)>& theme);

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

    // The shades the colours are read in, as text and as marks (icons, dots, the focus ring), on every
    // ground the window draws them on: each colour itself where it reaches the theme's targets.
    std::array<Hsla, 9> text_shades{};
    std::array<Hsla, 9> mark_shades{};
    // The theme's `ring`, as a mark: the unread dot, the open row's bar, focus.
    Hsla ring;

    // `theme` gives the active theme's colour of a key (with the theme system's own default for a key the
    // theme leaves out); `targets` what its text and marks must reach.
    static Palette of(const std::function<Rgba(std::string_view key)>& theme, Targets targets = usual);

    // The colour as the theme gives it, for fills and edges.
    Hsla get(Field field) const;
    Hsla text(Field field) const;
    Hsla mark(Field field) const;

    friend bool operator==(const Palette&, const Palette&) = default;
};

} // namespace varnel_desktop::view::model::look
