/*
 * Chooses the main window's opening frame and derives the display ids that a saved frame is
 * matched by. restored_frame tries the saved position, then the centre of the same display, then
 * the centre of the main one. An id must come out the same at each start, or the saved frame no
 * longer finds its display.
 */
#include "view/model/shell/placement.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::view::model::shell {

namespace {

Area usable(const Display& on) {
    return on.usable.value_or(Area{0, 0, on.width, on.height});
}

// Centred on the display's usable part, shrunk to it (down to the minimum size), and kept from its top and
// left edges when even the minimum is larger.
Placement centred(std::optional<std::size_t> display, const Display& on, float width, float height) {
    const Area area = usable(on);
    // The minimum is applied last and so wins over the area: in one 600 wide, a width of 1000
    // becomes 600, then 620. The offset of -10 is then raised to 0.
    const float w = std::max(std::min(width, area.width), min_width);
    const float h = std::max(std::min(height, area.height), min_height);
    return {display, area.x + std::max((area.width - w) / 2, 0.0F),
            area.y + std::max((area.height - h) / 2, 0.0F), w, h};
}

} // namespace

Placement restored_frame(const std::optional<prefs::SavedWindow>& saved, std::span<const Display> displays,
                         const Display& main) {
    if (!saved) {
        return centred(std::nullopt, main, default_width, default_height);
    }
    // A saved size below the minimum is raised first, so the fit tests below use the size the
    // window will really have.
    const float width = std::max(saved->width, min_width);
    const float height = std::max(saved->height, min_height);
    const Placement fallback = centred(std::nullopt, main, width, height);
    // Without this test a frame saved with no display would match a display whose id is none,
    // since two empty optionals compare equal.
    if (!saved->display) {
        return fallback;
    }
    const auto matched =
        std::ranges::find_if(displays, [&](const Display& d) { return d.id == saved->display; });
    if (matched == displays.end()) {
        return fallback;
    }
    const auto index = static_cast<std::size_t>(matched - displays.begin());
    const Area area = usable(*matched);
    // Too small for the saved size, so the window goes to the main display and is not shrunk on
    // this one.
    if (area.width < width || area.height < height) {
        return fallback;
    }
    // The size fits but the position sticks out, so only the position is given up and the display
    // is kept.
    if (saved->x < area.x || saved->y < area.y || saved->x + width > area.x + area.width ||
        saved->y + height > area.y + area.height) {
        return centred(index, *matched, width, height);
    }
    return {index, saved->x, saved->y, width, height};
}

std::optional<std::string> display_id(std::string_view manufacturer, std::string_view model,
                                      std::string_view serial, std::string_view name) {
    if (manufacturer.empty() && model.empty() && serial.empty() && name.empty()) {
        return std::nullopt;
    }
    // Each part's length goes first, so that no two different sets of parts read alike.
    const std::string described = fmt::format("{}:{}{}:{}{}:{}{}:{}", manufacturer.size(), manufacturer,
                                              model.size(), model, serial.size(), serial, name.size(), name);
    // Changing the parts, their order or this format changes every id, and frames saved under the
    // old ids then fall back to the main display.
    const auto digest = varnel::crypto::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(described.data()), described.size()));
    // The first 16 bytes give the 32 hex digits that the five groups use up.
    const std::string hex = varnel::encoding::hex(std::span(digest.data(), 16));
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

} // namespace varnel_desktop::view::model::shell
