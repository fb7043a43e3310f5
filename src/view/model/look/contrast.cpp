#include "view/model/look/contrast.hpp"

#include "view/model/look/palette.hpp"

#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::model::look {

namespace {

double linear(std::uint8_t channel) {
    const double value = channel / 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

std::uint8_t mix(std::uint8_t top, std::uint8_t ground, double alpha) {
    return static_cast<std::uint8_t>(std::lround(top * alpha + ground * (1 - alpha)));
}

bool reaches(const Rgba& colour, std::span<const Rgba> grounds, double target) {
    return std::ranges::all_of(grounds,
                               [&](const Rgba& ground) { return contrast(colour, ground) >= target; });
}

} // namespace

Rgba over(const Rgba& top, const Rgba& ground) {
    const double alpha = top.alpha / 255.0;
    return {mix(top.red, ground.red, alpha), mix(top.green, ground.green, alpha),
            mix(top.blue, ground.blue, alpha), 255};
}

double luminance(const Rgba& colour) {
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double contrast(const Rgba& a, const Rgba& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba readable(const Rgba& colour, std::span<const Rgba> grounds, double target) {
    const Rgba opaque{colour.red, colour.green, colour.blue, 255};
    if (grounds.empty() || reaches(opaque, grounds, target)) {
        return opaque;
    }
    // Light grounds take darker text; the mean ground decides, as a theme's grounds are all light or all
    // dark.
    double mean = 0;
    for (const Rgba& ground : grounds) {
        mean += luminance(ground);
    }
    const bool darker = mean / static_cast<double>(grounds.size()) > 0.18;
    // Luminance follows lightness, so the nearest shade that reaches the target is found by halving: `near`
    // never reaches it, `far` (black or white at first) does or is as far as a shade goes.
    const Hsla start = to_hsla(opaque);
    float near = start.l;
    float far = darker ? 0.0F : 1.0F;
    const auto shade = [&](float lightness) { return to_rgba(Hsla{start.h, start.s, lightness, 1}); };
    for (int i = 0; i < 16; ++i) {
        const float middle = (near + far) / 2;
        (reaches(shade(middle), grounds, target) ? far : near) = middle;
    }
    return shade(far);
}

} // namespace varnel_desktop::view::model::look
