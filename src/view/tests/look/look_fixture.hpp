#pragma once
// The status palette of the default light theme, for widget tests.

#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"

namespace varnel_desktop::view::testing {

inline model::look::Palette light_palette() {
    return look::status_palette(look::default_theme(prefs::Mode::light));
}

} // namespace varnel_desktop::view::testing
