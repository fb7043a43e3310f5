/*
 * Applies the chosen theme to the whole Qt application. `use` only stores the variants until the
 * first `set_mode`; from then on either call applies the theme that fits. The applied theme is
 * remembered by address, so the registry must outlive this object and keep its themes in place.
 */
#include "view/look/qt_look.hpp"

#include "view/look/appearance.hpp"

#include <QApplication>
#include <QPixmapCache>

namespace varnel_desktop::view::look {

QtLook::QtLook(const ThemeRegistry& registry, std::function<prefs::Mode()> system_mode)
    : registry_(&registry), system_mode_(std::move(system_mode)) {}

bool QtLook::holds(std::string_view theme_name) const {
    return registry_->holds(theme_name);
}

void QtLook::use(const prefs::Variants& variants) {
    variants_ = variants;
    // Null until a mode has been set, so nothing is styled for a mode not yet known.
    if (applied_ != nullptr) {
        apply();
    }
}

prefs::Mode QtLook::system_mode() const {
    return system_mode_();
}

void QtLook::set_mode(prefs::Mode mode, std::optional<prefs::WindowId> /*window*/) {
    mode_ = mode;
    apply();
}

const Theme& QtLook::active() const {
    return registry_->theme_or_default(mode_ == prefs::Mode::light ? variants_.light : variants_.dark, mode_);
}

void QtLook::apply() {
    const Theme& theme = active();
    // Skips the costly restyling of every widget when the new choice resolves to the same theme
    // object.
    if (&theme == applied_) {
        return;
    }
    applied_ = &theme;
    QApplication::setPalette(palette_of(theme));
    qApp->setStyleSheet(style_sheet_of(theme));
    // Tinted icons are cached as pixmaps in the old colours.
    QPixmapCache::clear();
}

} // namespace varnel_desktop::view::look
