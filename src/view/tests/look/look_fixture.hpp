#pragma once
// The status palette of the default light theme, for widget tests.

#include "view/look/chrome.hpp"
#include "view/look/theme_registry.hpp"

namespace varnel_desktop::view::testing {

inline chrome::Palette light_palette() {
    return chrome::status_palette(default_theme(prefs::Mode::light));
}

} // namespace varnel_desktop::view::testing
