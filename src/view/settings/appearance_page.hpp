#pragma once
// The Settings screen's Appearance page: the Theme select over the theme families and the Mode select
// (System, Light, Dark). A choice is stored in the preferences and applied at once; the selects show what the
// preferences hold at every drawing.
//
// Usage:
//     auto* page = new AppearancePage(prefs, palette, stack);
//     connect(page, &AppearancePage::changed, screen, &SettingsScreen::redraw);
//     page->show_state(prefs.get());

#include "prefs/global.hpp"
#include "view/model/look/palette.hpp"

#include <QWidget>

namespace varnel_desktop::view::settings {

class SelectBox;

class AppearancePage final : public QWidget {
    Q_OBJECT

public:
    AppearancePage(prefs::Global& prefs, const model::look::Palette& palette, QWidget* parent = nullptr);

    // The family the saved theme names (the default one for a name of none) and the saved mode.
    void show_state(const prefs::Prefs& prefs);

signals:
    // A choice was stored.
    void changed();

private:
    void store(prefs::Change change);

    prefs::Global* prefs_;
    SelectBox* theme_ = nullptr;
    SelectBox* mode_ = nullptr;
};

} // namespace varnel_desktop::view::settings
