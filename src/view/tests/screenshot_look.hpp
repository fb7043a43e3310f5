#pragma once
// The look the screenshot programs draw in: the Varnel theme of a mode made the application's palette and
// style sheet, with animations at rest.
//
//     look::ThemeRegistry registry;
//     const look::Theme& theme = use_varnel_theme(registry, prefs::Mode::dark);

#include "view/look/appearance.hpp"
#include "view/look/motion.hpp"
#include "view/look/theme_registry.hpp"

#include <QApplication>
#include <string>

namespace varnel_desktop::view::testing {

// The theme, which `registry` holds.
inline const look::Theme& use_varnel_theme(look::ThemeRegistry& registry, prefs::Mode mode) {
    look::init(registry, look::embedded_theme_documents());
    const look::Theme& theme = registry.theme_or_default(
        std::string(mode == prefs::Mode::light ? "Varnel Light" : "Varnel Dark"), mode);
    QApplication::setPalette(look::palette_of(theme));
    qApp->setStyleSheet(look::style_sheet_of(theme));
    look::set_enabled(false);
    return theme;
}

} // namespace varnel_desktop::view::testing
