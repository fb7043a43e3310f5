/*
 * Lays out the About page once, from facts about the build that don't change, and afterwards
 * refreshes only its two switches and its update row. show_state() brings in the update state and
 * the preferences with the switches' signals held back, while a flip by the user goes through
 * store(), which updates the preferences and then emits changed(). Update requests leave the page
 * as relay commands, and the licences, diagnostics and setup buttons as plain signals.
 */
#include "view/settings/about_page.hpp"

#include "licences/licences.hpp"
#include "platform/build_info.hpp"
#include "prefs/changes.hpp"
#include "view/look/appearance.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/settings/about.hpp"
#include "view/model/settings/update_row.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/settings/setting_rows.hpp"
#include "view/settings/switch_button.hpp"
#include "view/settings/update_row_view.hpp"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

using model::look::Field;

// A read-only text the user can select and copy from.
QLabel* read_only(const QString& id, const QString& text, const model::look::Palette& palette) {
    auto* made = pieces::text(palette, text, 0.875, Field::foreground, nullptr);
    made->setObjectName(id);
    // Without wrapping, a version or build text stays on one line and can be selected in a single
    // drag.
    made->setWordWrap(false);
    made->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return made;
}

// A button that isn't usable is disabled rather than left out, so the page keeps the same rows in
// every build.
QPushButton* page_button(const QString& id, const QString& label, bool usable) {
    QPushButton* made = pieces::button(id, label, {}, "outline", nullptr);
    made->setEnabled(usable);
    return made;
}

void add_build_group(const PageBody& body, const AboutFacts& facts, const model::look::Palette& palette) {
    QVBoxLayout* group = add_group(body, QStringLiteral("Varnel"), QString(), palette);
    // A layout isn't a widget, so the rows take as their parent the widget that the group's layout
    // is installed on. The other groups do the same.
    QWidget* card = group->parentWidget();
    group->addWidget(field_item(QStringLiteral("Version"), QString(),
                                read_only(QStringLiteral("about-version"), look::qs(facts.version), palette),
                                palette, card));
    group->addWidget(field_item(
        QStringLiteral("Build"),
        QStringLiteral("Dev builds are built on this computer; release builds carry a build number."),
        read_only(QStringLiteral("about-build"), look::qs(facts.build), palette), palette, card));
    const QString copy_label = QStringLiteral("Copy version and build");
    group->addWidget(field_item(
        QStringLiteral("Copy for a bug report"), QString(),
        pieces::copy_button(QStringLiteral("copy-build-info"), copy_label, copy_label,
                            look::qs(model::settings::bug_report_text(facts.version, facts.build)), nullptr),
        palette, card));
}

} // namespace

// Gathers what the page says about the running program. The two flags come from the caller and are
// passed through unchanged; they decide whether the licences and diagnostics buttons can be
// pressed.
AboutFacts this_build(bool licences, bool diagnostics) {
    // The document is read once per process, by whichever of its readers comes first.
    const std::size_t packages = licences::data().packages.size();
    namespace build_info = platform::build_info;
    // The version and the build number are turned into strings of their own here, so the facts can
    // be moved into the page and kept for its lifetime.
    return {.version = std::string(build_info::version()),
            .build_number = std::string(build_info::build_number()),
            .build = build_info::build(),
            .packages = packages,
            .licences = licences,
            .diagnostics = diagnostics};
}

// Picks the two colours that show_state() chooses between for the update row: danger after a
// failure, muted otherwise.
UpdateColours update_colours(const look::Theme& theme) {
    return {.muted = look::text_qcolor(look::status_palette(theme), Field::muted),
            .danger = look::colour_of(theme, "danger.background")};
}

// The preferences are kept by pointer and must outlive the page. The facts are moved into the
// member, so the body has to read facts_ and not the emptied parameter.
AboutPage::AboutPage(prefs::Global& prefs, AboutFacts facts, const model::look::Palette& palette,
                     QWidget* parent)
    : QWidget(parent), prefs_(&prefs), facts_(std::move(facts)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const PageBody body = page_body(QStringLiteral("settings-about"), QStringLiteral("About"), palette, this);
    layout->addWidget(body.page);
    // This group is filled from the facts alone, so nothing in it needs refreshing later.
    add_build_group(body, facts_, palette);

    QVBoxLayout* updates = add_group(body, QStringLiteral("Updates"), QString(), palette);
    auto_update_ =
        new SwitchButton(QStringLiteral("auto-update"), QStringLiteral("Automatic updates"), palette);
    // Stores each flip at once; there is no separate step to apply the settings. The crash report
    // switch below works the same way.
    connect(auto_update_, &SwitchButton::toggled, this,
            [this](bool on) { store(prefs::changes::auto_update(on)); });
    updates->addWidget(field_item(
        QStringLiteral("Automatic updates"),
        QStringLiteral(
            "Varnel looks for a new version about once a day and installs it by itself, once nothing "
            "is being recorded or answered. Only a download signed by Varnel is ever installed. "
            "Off, it only looks when you ask."),
        auto_update_, palette, updates->parentWidget()));
    // The row gets its content from show_state(), so that has to be called once after construction
    // before the row says anything about updates.
    update_row_ = new UpdateRowView(updates->parentWidget());
    updates->addWidget(update_row_);
    // The page doesn't install or check by itself: both requests of the row go out through the one
    // command signal, told apart by the command they carry.
    connect(update_row_, &UpdateRowView::install_requested, this,
            [this] { emit command({relay::Command::InstallUpdate{}}); });
    connect(update_row_, &UpdateRowView::check_requested, this,
            [this] { emit command({relay::Command::CheckForUpdates{}}); });

    QVBoxLayout* thanks = add_group(body, QStringLiteral("Acknowledgements"), QString(), palette);
    QPushButton* licences =
        page_button(QStringLiteral("open-licences"), QStringLiteral("View"), facts_.licences);
    connect(licences, &QPushButton::clicked, this, &AboutPage::licences_requested);
    // The summary is worked out here, once, from the package count in the facts.
    QWidget* acknowledged = field_item(QStringLiteral("Open-source licences"),
                                       look::qs(model::settings::acknowledgements(facts_.packages)), licences,
                                       palette, thanks->parentWidget());
    // The description is the item's second text.
    acknowledged->findChildren<QLabel*>().at(1)->setObjectName(QStringLiteral("licences-summary"));
    thanks->addWidget(acknowledged);

    QVBoxLayout* diagnostics = add_group(body, QStringLiteral("Diagnostics"), QString(), palette);
    QPushButton* review =
        page_button(QStringLiteral("open-diagnostics"), QStringLiteral("Review\u2026"), facts_.diagnostics);
    connect(review, &QPushButton::clicked, this, &AboutPage::diagnostics_requested);
    diagnostics->addWidget(field_item(
        QStringLiteral("Send diagnostics"),
        QStringLiteral(
            "Shows exactly what would be sent first: crashes and versions, never what you said or your "
            "threads. Or save it to a file."),
        review, palette, diagnostics->parentWidget()));
    crash_reports_ = new SwitchButton(QStringLiteral("crash-reports-auto"),
                                      QStringLiteral("Send crash reports automatically"), palette);
    // Either answer is the user's answer to the setup checklist's question too.
    connect(crash_reports_, &SwitchButton::toggled, this,
            [this](bool on) { store(prefs::changes::crash_reports(on)); });
    diagnostics->addWidget(field_item(
        QStringLiteral("Send crash reports automatically"),
        QStringLiteral("When Varnel crashes, it sends where in its code that happened, and its version, to "
                       "Varnel. Never what you said, your audio, transcripts or threads. Off, crash reports "
                       "stay on this computer until you send them."),
        crash_reports_, palette, diagnostics->parentWidget()));

    QVBoxLayout* setup = add_group(body, QStringLiteral("Setup"), QString(), palette);
    // Always usable, unlike the licences and diagnostics buttons, which depend on the facts.
    QPushButton* open_setup =
        page_button(QStringLiteral("open-setup"), QStringLiteral("Set up Varnel"), true);
    connect(open_setup, &QPushButton::clicked, this, &AboutPage::setup_requested);
    setup->addWidget(
        field_item(QStringLiteral("Setup checklist"),
                   QStringLiteral("From the speech model to your first capture, each step with how "
                                  "it's going. Also in the Help menu."),
                   open_setup, palette, setup->parentWidget()));
}

// Brings the live widgets in line with the given state. It writes nothing to the preferences, so
// it can be called again with the same values without harm.
void AboutPage::show_state(const relay::UpdateState& update, const prefs::Prefs& prefs,
                           const UpdateColours& colours) {
    {
        // Setting the switch in code would otherwise emit toggled and be stored as if the user had
        // flipped it. The block ends with the scope, so the user's next flip is heard again.
        const QSignalBlocker quiet(auto_update_);
        auto_update_->setChecked(prefs.auto_update);
        // Whether the switch can be used depends on the update status, not on the preference, so
        // it can show as on and still be disabled.
        auto_update_->setEnabled(model::settings::updates_switchable(update.status));
    }
    {
        const QSignalBlocker quiet(crash_reports_);
        crash_reports_->setChecked(prefs.crash_reports_auto);
    }
    // The row's text needs the running version as well as the update state, so both the version
    // and the build number are kept in facts_.
    const std::string this_version = model::settings::version_text(facts_.version, facts_.build_number);
    const auto row = model::settings::update_row(update, this_version, prefs.auto_update);
    // The model decides whether the row reports a failure; only the colour is chosen here.
    update_row_->show_row(row, row.failed ? colours.danger : colours.muted);
}

void AboutPage::store(prefs::Change change) {
    // A failed save is reported by the preferences' own update, and the switch shows what the file holds.
    (void)prefs_->update(std::move(change));
    // Follows the update so that the appearance is applied from the preferences as they now stand.
    // changed() is emitted whether or not the save succeeded, which gives the listener the chance
    // to set the switch back through show_state().
    prefs_->apply_appearance();
    emit changed();
}

} // namespace varnel_desktop::view::settings
