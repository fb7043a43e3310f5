#pragma once
// How far apart two colours are to the eye, as a contrast ratio (1:1 for the same colour up to 21:1 for
// black on white, relative luminance as the web's accessibility guidelines define it), and the shade of a
// colour that reaches a ratio on the grounds it is drawn on. A theme's colours stay as the theme gives them
// for fills; text and small marks are drawn in shades that can be read.
//
// Usage:
//     const double r = look::contrast(text, ground);             // 4.5 or more for text
//     const Rgba ink = look::readable(red, grounds, look::usual.text);

#include "view/model/look/colour.hpp"

#include <span>

namespace varnel_desktop::view::model::look {

// What text and marks (icons, dots, the focus ring) must reach against their grounds.
struct Targets {
    double text = 4.5;
    double mark = 3.0;
};
inline constexpr Targets usual{};
inline constexpr Targets high{.text = 7.0, .mark = 4.5};

// `top` drawn over the opaque `ground`.
Rgba over(const Rgba& top, const Rgba& ground);
double luminance(const Rgba& colour);
// Of two opaque colours.
double contrast(const Rgba& a, const Rgba& b);

// `colour` itself when it reaches `target` on every ground, else the nearest shade of its hue that does:
// darker on light grounds, lighter on dark ones (black or white at the end).
Rgba readable(const Rgba& colour, std::span<const Rgba> grounds, double target);

} // namespace varnel_desktop::view::model::look
