#pragma once
// The Settings screen's About page: this copy's version and build with a control that copies both for a bug
// report; Automatic updates and the update row, which shows what the background agent's updater is doing;
// the open-source licences; Diagnostics and the crash-report consent; and the setup checklist. The switches
// store their preference and apply it at once; everything else is asked of the screen through the signals,
// and the page shows the preferences and the agent's update state it is given at every drawing.
//
// Usage:
//     auto* page = new AboutPage(prefs, {.version = v, .build_number = n, .build = line}, palette, stack);
//     connect(page, &AboutPage::command, screen, &SettingsScreen::send);
//     page->show_state(agent->state().update, prefs.get(), {.muted = grey, .danger = red});

#include "prefs/global.hpp"
#include "relay/command.hpp"
#include "relay/relay_state.hpp"
#include "view/model/look/palette.hpp"

#include <QColor>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <string>

class QPushButton;

namespace varnel_desktop::view::look {
class Theme;
}

namespace varnel_desktop::view::settings {

class SwitchButton;
class UpdateRowView;

struct AboutFacts {
    // The app's version ("0.1.0"), its build number ("1027") and its build line ("Build 1027 (1a2b3c4d)").
    std::string version;
    std::string build_number;
    std::string build;
    // The number of packages in the licences document; none when it isn't there.
    std::optional<std::size_t> packages{};
    // Whether this build has the licences page and the Diagnostics page to open.
    bool licences = false;
    bool diagnostics = false;
};

// This build's version and build, and the number of packages in the app folder's licences document (read
// once, on the first call).
AboutFacts this_build(bool licences, bool diagnostics);

// The update row's two text colours: the theme's muted one, and its danger colour for a failed update.
struct UpdateColours {
    QColor muted;
    QColor danger;
};

UpdateColours update_colours(const look::Theme& theme);

class AboutPage final : public QWidget {
    Q_OBJECT

public:
    AboutPage(prefs::Global& prefs, AboutFacts facts, const model::look::Palette& palette,
              QWidget* parent = nullptr);

    void show_state(const relay::UpdateState& update, const prefs::Prefs& prefs,
                    const UpdateColours& colours);

signals:
    // A switch stored its preference.
    void changed();
    void command(const relay::Command& command);
    void licences_requested();
    void diagnostics_requested();
    void setup_requested();

private:
    void store(prefs::Change change);

    prefs::Global* prefs_;
    AboutFacts facts_;
    SwitchButton* auto_update_ = nullptr;
    SwitchButton* crash_reports_ = nullptr;
    UpdateRowView* update_row_ = nullptr;
};

} // namespace varnel_desktop::view::settings
