#include "view/model/shell/placement.hpp"

#include "common/crypto.hpp"
#include "common/encoding.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::view::model::shell {

namespace {

Placement centred(std::optional<std::size_t> display, const Display& on, float width, float height) {
    return {display, (on.width - width) / 2, (on.height - height) / 2, width, height};
}

} // namespace

Placement restored_frame(const std::optional<prefs::SavedWindow>& saved, std::span<const Display> displays,
                         const Display& main) {
    if (!saved) {
        return centred(std::nullopt, main, default_width, default_height);
    }
    const float width = std::max(saved->width, min_width);
    const float height = std::max(saved->height, min_height);
    const Placement fallback = centred(std::nullopt, main, width, height);
    if (!saved->display) {
        return fallback;
    }
    const auto matched =
        std::ranges::find_if(displays, [&](const Display& d) { return d.id == saved->display; });
    if (matched == displays.end()) {
        return fallback;
    }
    const auto index = static_cast<std::size_t>(matched - displays.begin());
    if (matched->width < width || matched->height < height) {
        return fallback;
    }
    if (saved->x < 0 || saved->y < 0 || saved->x + width > matched->width ||
        saved->y + height > matched->height) {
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
    const auto digest = varnel::crypto::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(described.data()), described.size()));
    const std::string hex = varnel::encoding::hex(std::span(digest.data(), 16));
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                       hex.substr(16, 4), hex.substr(20, 12));
}

} // namespace varnel_desktop::view::model::shell
