#pragma once
// Colours as the theme documents write them: "#rrggbb", "#rrggbbaa" (alpha last), "white", and a colour of
// the Tailwind CSS default palette by hue and scale ("neutral-950"), optionally at an opacity in percent
// ("neutral-200/60"). Hex digits may be of either case.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::look {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The colour, or why the text is none ("`#12345` is not a colour: …").
[[nodiscard]] std::expected<Rgba, std::string> parse_colour(std::string_view text);

// The Tailwind default palette's colour of `hue` ("blue", "cyan", "green", "neutral", "purple", "red",
// "yellow") at `scale` (50, 100, 200 … 900, 950); none for any other hue or scale.
std::optional<Rgba> palette_colour(std::string_view hue, int scale);

} // namespace varnel_desktop::view::model::look
