/*
 * Offers the theme and the mode as two selects and saves what the user picks. A pick runs through
 * store(), which updates the preferences, applies the appearance and emits changed(). The selects
 * are set the other way round, from the preferences by show_state(); store() doesn't call it, so
 * whoever listens to changed() has to.
 */
#include "view/settings/appearance_page.hpp"

#include "prefs/changes.hpp"
#include "prefs/theme_families.hpp"
#include "view/look/qt_text.hpp"
#include "view/settings/select_box.hpp"
#include "view/settings/setting_rows.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

struct Mode {
    const char* value;
    const char* label;
};

// The values are the item data that show_state() looks up with prefs::to_string(), so both must
// use the same words. The order here is the order in the list.
constexpr Mode modes[] = {{"system", "System"}, {"light", "Light"}, {"dark", "Dark"}};

} // namespace

AppearancePage::AppearancePage(prefs::Global& prefs, const model::look::Palette& palette, QWidget* parent)
    : QWidget(parent), prefs_(&prefs) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PageBody body =
        page_body(QStringLiteral("settings-appearance"), QStringLiteral("Appearance"), palette, this);
    layout->addWidget(body.page);
    QVBoxLayout* group = add_group(body, QStringLiteral("Theme"), QString(), palette);

    theme_ = new SelectBox(QStringLiteral("appearance-theme"), QStringLiteral("Theme"));
    for (const auto& family : prefs::themes::families()) {
        theme_->addItem(look::qs(family.label), look::qs(family.id));
    }
    // QComboBox sends activated for a user's pick and not for a change made in code, so
    // show_state() cannot cause a save. Picking the current entry again does store it again.
    connect(theme_, &QComboBox::activated, this, [this](int index) {
        store(prefs::changes::theme(theme_->itemData(index).toString().toStdString()));
    });
    group->addWidget(field_item(QStringLiteral("Theme"),
                                QStringLiteral("Each theme has a light and a dark version."), theme_, palette,
                                group->parentWidget()));

    mode_ = new SelectBox(QStringLiteral("appearance-mode"), QStringLiteral("Mode"));
    for (const auto& mode : modes) {
        mode_->addItem(QString::fromLatin1(mode.label), QString::fromLatin1(mode.value));
    }
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        store(prefs::changes::mode(mode_->itemData(index).toString().toStdString()));
    });
    group->addWidget(field_item(QStringLiteral("Mode"),
                                QStringLiteral("System follows the desktop's light and dark mode."), mode_,
                                palette, group->parentWidget()));
    show_state(prefs.get());
}

void AppearancePage::show_state(const prefs::Prefs& prefs) {
    // Goes through family() instead of using the saved name directly, so a name that no family has
    // still selects an entry.
    theme_->show_value(look::qs(prefs::themes::family(prefs.theme).id));
    mode_->show_value(look::qs(prefs::to_string(prefs.appearance)));
}

void AppearancePage::store(prefs::Change change) {
    // A failed save is reported by the preferences' own update, and the selects show what the file holds.
    (void)prefs_->update(std::move(change));
    // Runs after the update and whatever its result, as does changed(), so a failed save also
    // leads to a redraw.
    prefs_->apply_appearance();
    emit changed();
}

} // namespace varnel_desktop::view::settings
