/*
 * Finds a palette colour in a constant table: the hue by its exact name, the scale by computing
 * its column, and the packed value is then split into bytes. The column order in the table and the
 * result of `shade_index` have to agree, or shades come out wrong without an error.
 */
#include "view/model/look/colour.hpp"

#include <algorithm>
#include <array>

namespace varnel_desktop::view::model::look {

namespace {

struct Hue {
    std::string_view name;
    // Scales 50, 100, 200 … 900, 950 in that order, as 0xRRGGBB.
    std::array<std::uint32_t, 11> shades;
};

// A row with fewer than eleven shades would still compile, its missing ones being zero and so
// black.
constexpr std::array<Hue, 7> hues = {{
    {"blue",
     {0xeff6ff, 0xdbeafe, 0xbfdbfe, 0x93c5fd, 0x60a5fa, 0x3b82f6, 0x2563eb, 0x1d4ed8, 0x1e40af, 0x1e3a8a,
      0x172554}},
    {"cyan",
     {0xecfeff, 0xcffafe, 0xa5f3fc, 0x67e8f9, 0x22d3ee, 0x06b6d4, 0x0891b2, 0x0e7490, 0x155e75, 0x164e63,
      0x083344}},
    {"green",
     {0xf0fdf4, 0xdcfce7, 0xbbf7d0, 0x86efac, 0x4ade80, 0x22c55e, 0x16a34a, 0x15803d, 0x166534, 0x14532d,
      0x052e16}},
    {"neutral",
     {0xfafafa, 0xf5f5f5, 0xe5e5e5, 0xd4d4d4, 0xa3a3a3, 0x737373, 0x525252, 0x404040, 0x262626, 0x171717,
      0x0a0a0a}},
    {"purple",
     {0xfaf5ff, 0xf3e8ff, 0xe9d5ff, 0xd8b4fe, 0xc084fc, 0xa855f7, 0x9333ea, 0x7e22ce, 0x6b21a8, 0x581c87,
      0x3b0764}},
    {"red",
     {0xfef2f2, 0xfee2e2, 0xfecaca, 0xfca5a5, 0xf87171, 0xef4444, 0xdc2626, 0xb91c1c, 0x991b1b, 0x7f1d1d,
      0x450a0a}},
    {"yellow",
     {0xfefce8, 0xfef9c3, 0xfef08a, 0xfde047, 0xfacc15, 0xeab308, 0xca8a04, 0xa16207, 0x854d0e, 0x713f12,
      0x422006}},
}};

std::optional<std::size_t> shade_index(int scale) {
    if (scale == 50) {
        return 0;
    }
    if (scale == 950) {
        return 10;
    }
    // The round scales are their own column: 100 is 1 and 900 is 9, between 50 at 0 and 950 at 10.
    // 150 fails the remainder test.
    if (scale >= 100 && scale <= 900 && scale % 100 == 0) {
        return static_cast<std::size_t>(scale / 100);
    }
    return std::nullopt;
}

} // namespace

std::optional<Rgba> palette_colour(std::string_view hue, int scale) {
    const auto* found = std::ranges::find(hues, hue, &Hue::name);
    const auto index = shade_index(scale);
    // Both results are checked before either is used.
    if (found == hues.end() || !index) {
        return std::nullopt;
    }
    const std::uint32_t rgb = found->shades.at(*index);
    // Each cast keeps the low byte: 0x3b82f6 gives 0x3b, 0x82 and 0xf6. Alpha is opaque until
    // `from_palette` applies an opacity.
    return Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                static_cast<std::uint8_t>(rgb), 255};
}

} // namespace varnel_desktop::view::model::look
