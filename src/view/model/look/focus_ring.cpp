/*
 * Picks a focus colour that can be seen: the accent, made opaque, is kept when its contrast meets
 * the floor on the backgrounds, and is otherwise blended in twentieths towards black or white
 * until it does. A candidate is judged by its worst background, so one poor match is enough to
 * move it on.
 */
#include "view/model/look/focus_ring.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::look {

namespace {

double linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const Rgba& c) {
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

std::uint8_t towards(std::uint8_t from, std::uint8_t to, double share) {
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * share));
}

double least_contrast(const Rgba& colour, std::span<const Rgba> backgrounds) {
    // Starts at the highest ratio there is, so the first background's value replaces it.
    double least = 21.0;
    for (const Rgba& background : backgrounds) {
        least = std::min(least, focus_contrast(colour, background));
    }
    return least;
}

} // namespace

double focus_contrast(const Rgba& a, const Rgba& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba focus_ring_colour(const Rgba& accent, std::span<const Rgba> backgrounds) {
    Rgba opaque = accent;
    opaque.alpha = 255;
    if (backgrounds.empty() || least_contrast(opaque, backgrounds) >= focus_contrast_floor) {
        return opaque;
    }
    double mean = 0;
    for (const Rgba& background : backgrounds) {
        mean += luminance(background);
    }
    mean /= static_cast<double>(backgrounds.size());
    // Away from the backgrounds: black on light ones, white on dark ones.
    const std::uint8_t end = mean > 0.18 ? 0 : 255;
    constexpr int steps = 20;
    for (int step = 1; step <= steps; ++step) {
        // At step 5 the share is 0.25, which takes a channel of 200 heading for 0 to 150.
        const double share = static_cast<double>(step) / steps;
        const Rgba moved{towards(opaque.red, end, share), towards(opaque.green, end, share),
                         towards(opaque.blue, end, share), 255};
        if (least_contrast(moved, backgrounds) >= focus_contrast_floor) {
            return moved;
        }
    }
    // Reached when even the last step, already pure black or white, misses the floor.
    return {end, end, end, 255};
}

} // namespace varnel_desktop::view::model::look
