/*
 * Converts colours between bytes and hue, saturation and lightness, and builds the palette from a
 * theme lookup. `Palette::of` copies the theme's colours, flattens the grounds to opaque ones,
 * then has `readable` find a text and a mark shade for the colours drawn on them. The shade arrays
 * are indexed by `Field`, so the order of that enum, the array size and the switch in `get` must
 * agree.
 */
#include "view/model/look/palette.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::look {

namespace {

float channel(std::uint8_t value) {
    return static_cast<float>(value) / 255.0F;
}

std::uint8_t byte(float value) {
    // Clamping comes first, as a value outside 0 to 255 would wrap in the cast.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * 255.0F));
}

// One channel by its place `t` on the hue circle: it climbs from `p` to `q` over the first sixth,
// holds `q` up to a half, falls back to `p` by two thirds and stays there. Callers shift the hue
// by a third of a turn at most, so a single wrap brings `t` back into range.
float hue_part(float p, float q, float t) {
    if (t < 0) {
        t += 1;
    }
    if (t > 1) {
        t -= 1;
    }
    if (t < 1.0F / 6) {
        return p + (q - p) * 6 * t;
    }
    if (t < 0.5F) {
        return q;
    }
    if (t < 2.0F / 3) {
        return p + (q - p) * (2.0F / 3 - t) * 6;
    }
    return p;
}

} // namespace

Hsla to_hsla(const Rgba& colour) {
    const float r = channel(colour.red);
    const float g = channel(colour.green);
    const float b = channel(colour.blue);
    const float high = std::max({r, g, b});
    const float low = std::min({r, g, b});
    const float l = (high + low) / 2;
    const float spread = high - low;
    Hsla out{0, 0, l, channel(colour.alpha)};
    // A grey has no hue, and a zero spread would be divided by below; hue and saturation stay 0.
    if (spread == 0 || l == 0 || l == 1) {
        return out;
    }
    out.s = l < 0.5F ? spread / (2 * l) : spread / (2 - 2 * l);
    float h = 0;
    if (high == r) {
        // The 6 keeps the hue positive: red 1, green 0, blue 0.5 gives -0.5 + 6 = 5.5, about 0.917
        // of a turn.
        h = (g - b) / spread + (g < b ? 6 : 0);
    } else if (high == g) {
        h = (b - r) / spread + 2;
    } else {
        h = (r - g) / spread + 4;
    }
    out.h = h / 6;
    return out;
}

Rgba to_rgba(const Hsla& colour) {
    if (colour.s == 0) {
        const std::uint8_t grey = byte(colour.l);
        return {grey, grey, grey, byte(colour.a)};
    }
    const float q = colour.l < 0.5F ? colour.l * (1 + colour.s) : colour.l + colour.s - colour.l * colour.s;
    const float p = 2 * colour.l - q;
    return {byte(hue_part(p, q, colour.h + 1.0F / 3)), byte(hue_part(p, q, colour.h)),
            byte(hue_part(p, q, colour.h - 1.0F / 3)), byte(colour.a)};
}

std::array<Rgba, 4> grounds(const std::function<Rgba(std::string_view key)>& theme) {
    // `over` treats its ground as opaque, so each layer is flattened before the next is laid on
    // it.
    const Rgba background = over(theme("background"), Rgba{255, 255, 255, 255});
    const Rgba sidebar = over(theme("sidebar.background"), background);
    return {background, sidebar, over(theme("sidebar.accent.background"), sidebar),
            over(theme("secondary.background"), background)};
}

Palette Palette::of(const std::function<Rgba(std::string_view key)>& theme, Targets targets) {
    Palette palette{
        .background = to_hsla(theme("background")),
        .sidebar = to_hsla(theme("sidebar.background")),
        .secondary = to_hsla(theme("secondary.background")),
        .border = to_hsla(theme("border")),
        .foreground = to_hsla(theme("foreground")),
        .muted = to_hsla(theme("muted.foreground")),
        .red = to_hsla(fixed_red),
        .success = to_hsla(theme("success.background")),
        .warning = to_hsla(theme("warning.background")),
        .text_shades = {},
        .mark_shades = {},
        .ring = {},
    };
    const std::array<Rgba, 4> on = grounds(theme);
    for (std::size_t i = 0; i < palette.text_shades.size(); ++i) {
        // Fills all the entries, so that the fields skipped by the next loop still return their
        // plain colour.
        palette.text_shades.at(i) = palette.mark_shades.at(i) = palette.get(static_cast<Field>(i));
    }
    // The grounds themselves are never read as text.
    for (const Field field : {Field::foreground, Field::muted, Field::red, Field::success, Field::warning}) {
        const Rgba colour = to_rgba(palette.get(field));
        palette.text_shades.at(static_cast<std::size_t>(field)) = to_hsla(readable(colour, on, targets.text));
        palette.mark_shades.at(static_cast<std::size_t>(field)) = to_hsla(readable(colour, on, targets.mark));
    }
    palette.ring = to_hsla(readable(theme("ring"), on, targets.mark));
    return palette;
}

Hsla Palette::text(Field field) const {
    return text_shades.at(static_cast<std::size_t>(field));
}

Hsla Palette::mark(Field field) const {
    return mark_shades.at(static_cast<std::size_t>(field));
}

Hsla Palette::get(Field field) const {
    switch (field) {
    case Field::background:
        return background;
    case Field::sidebar:
        return sidebar;
    case Field::secondary:
        return secondary;
    case Field::border:
        return border;
    case Field::foreground:
        return foreground;
    case Field::muted:
        return muted;
    case Field::red:
        return red;
    case Field::success:
        return success;
    case Field::warning:
        return warning;
    }
    return foreground;
}

} // namespace varnel_desktop::view::model::look
