#pragma once
// The colour keyboard focus is drawn in: the theme's accent (its `ring` colour) where it stands out at
// least 3:1 against every background it is drawn on, else that colour taken darker (on light backgrounds)
// or lighter (on dark ones) step by step until it does, so that the hue stays the theme's.

#include "view/model/look/colour.hpp"

#include <span>

namespace varnel_desktop::view::model::look {

inline constexpr double focus_contrast_floor = 3.0;

// The WCAG contrast ratio of two opaque colours, from 1 (alike) to 21 (black on white).
double focus_contrast(const Rgba& a, const Rgba& b);

Rgba focus_ring_colour(const Rgba& accent, std::span<const Rgba> backgrounds);

} // namespace varnel_desktop::view::model::look
