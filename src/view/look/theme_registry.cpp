/*
 * Keeps the loaded themes in one list and answers a name with its theme or with a built-in
 * default. `init` fills the list through `load`, which parses each document with
 * `read_theme_document`. Lookups hand out references into the list, and a later `load` can move or
 * remove what they refer to, so loading should be finished before a reference is kept. The
 * defaults live outside the list and stay put.
 */
#include "view/look/theme_registry.hpp"

#include <algorithm>

namespace varnel_desktop::view::look {

namespace {

// Fills in only some of the known colour keys. It may do so because the theme is built directly
// and doesn't pass through the required-key check for documents.
Theme built_in(prefs::Mode mode) {
    const bool light = mode == prefs::Mode::light;
    // Neutral colours of the Tailwind palette, light on dark or dark on light.
    const auto neutral = [](int scale) { return *model::look::palette_colour("neutral", scale); };
    // Takes the scale for light first, then for dark: `pick(950, 50)` is scale 950 in the light
    // theme and 50 in the dark one. Each scale must exist in the palette, since the lookup's
    // result is dereferenced unchecked.
    const auto pick = [&](int light_scale, int dark_scale) {
        return neutral(light ? light_scale : dark_scale);
    };
    const model::look::Rgba white{255, 255, 255, 255};
    Theme theme{light ? "Default Light" : "Default Dark", mode, {}};
    theme.colours = {
        {"background", light ? white : neutral(950)},
        {"foreground", pick(950, 50)},
        {"border", pick(200, 800)},
        {"input.border", pick(300, 700)},
        {"muted.background", pick(100, 900)},
        {"muted.foreground", pick(500, 400)},
        {"accent.background", pick(200, 800)},
        {"accent.foreground", pick(900, 50)},
        {"primary.background", pick(900, 50)},
        {"primary.foreground", pick(50, 900)},
        {"primary.hover.background", pick(800, 200)},
        {"secondary.background", pick(100, 800)},
        {"secondary.foreground", pick(900, 50)},
        {"secondary.hover.background", pick(200, 700)},
        {"ring", pick(400, 500)},
        {"selection.background", *model::look::palette_colour("blue", light ? 200 : 800)},
        {"sidebar.background", pick(50, 900)},
        {"sidebar.foreground", pick(950, 50)},
        {"sidebar.border", pick(200, 800)},
        {"sidebar.accent.background", pick(200, 800)},
        {"popover.background", light ? white : neutral(900)},
        {"popover.foreground", pick(950, 50)},
        {"list.active.background", pick(200, 800)},
        {"list.hover.background", pick(100, 800)},
        {"title_bar.background", pick(50, 900)},
        {"title_bar.border", pick(200, 800)},
        {"link.foreground", *model::look::palette_colour("blue", light ? 600 : 400)},
        {"scrollbar.thumb.background", pick(300, 700)},
        {"scrollbar.thumb.hover.background", pick(400, 600)},
        {"danger.background", *model::look::palette_colour("red", light ? 600 : 400)},
    };
    return theme;
}

} // namespace

std::expected<void, std::string> ThemeRegistry::load(std::string_view document) {
    // The whole document is read before the list is touched, so a failure leaves the registry as
    // it was.
    auto read = read_theme_document(document);
    if (!read) {
        return std::unexpected(read.error());
    }
    for (auto& theme : read->themes) {
        // Removing the old holder first keeps names unique; the replacement goes to the end of the
        // list. If both themes of a document share a name, the dark one, added last, remains.
        std::erase_if(themes_, [&](const Theme& held) { return held.name == theme.name; });
        themes_.push_back(std::move(theme));
    }
    return {};
}

bool ThemeRegistry::holds(std::string_view name) const {
    // Names are compared exactly, including case. The built-in defaults aren't in the list, so
    // they don't count as held.
    return std::ranges::find(themes_, name, &Theme::name) != themes_.end();
}

// `mode` matters only for the fallback: a theme found by name is returned even if its own mode
// differs.
const Theme& ThemeRegistry::theme_or_default(const std::optional<std::string>& name, prefs::Mode mode) const {
    if (name) {
        if (const auto found = std::ranges::find(themes_, *name, &Theme::name); found != themes_.end()) {
            return *found;
        }
    }
    return default_theme(mode);
}

const Theme& default_theme(prefs::Mode mode) {
    // Each default is built once, on the first call, and keeps its address for the rest of the
    // run, so callers may hold the reference and compare it by address.
    static const Theme light = built_in(prefs::Mode::light);
    static const Theme dark = built_in(prefs::Mode::dark);
    return mode == prefs::Mode::light ? light : dark;
}

void init(ThemeRegistry& registry, std::span<const std::string> documents) {
    // Order matters when two documents use the same theme name: the later one wins.
    for (const auto& document : documents) {
        // A family whose document doesn't load shows the default themes; nothing is reported.
        (void)registry.load(document);
    }
}

} // namespace varnel_desktop::view::look
