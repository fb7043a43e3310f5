/*
 * Collects the stored crashes into one report, shows it as JSON and lets the user send it or save
 * it to a file. The constructor does the gathering and building, then draws the page and starts
 * looking for a send target in the background. What happens afterwards is recorded in state_ and
 * target_, and each change is followed by render(), which copies the state into the widgets.
 * Sending runs in the background too, while saving runs on the calling thread.
 */
#include "view/settings/diagnostics_page.hpp"

#include "account/addresses.hpp"
#include "agent/crash_report_sources.hpp"
#include "diagnostics/report/fit.hpp"
#include "diagnostics/report/known.hpp"
#include "diagnostics/report/saving.hpp"
#include "diagnostics/report/send.hpp"
#include "diagnostics/reports_folder.hpp"
#include "view/link/background.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/markdown_view.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

namespace fs = std::filesystem;
namespace report = diagnostics::report;
using model::look::Field;

// Used for the left, right and bottom edges of the page body; the top has its own smaller value.
constexpr int margin = 32;

// HexArgb keeps the alpha, which a plain #RRGGBB would lose: half-transparent red becomes
// #80ff0000, a form Qt style sheets read.
QString css(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

// A text that shows `text` and carries it as its name too, for screen readers and automation.
QLabel* label(const QString& id, const QString& text, const model::look::Palette& palette, Field colour,
              QWidget* parent) {
    QLabel* made = pieces::text(palette, text, 0.875, colour, parent);
    made->setObjectName(id);
    made->setAccessibleName(text);
    made->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return made;
}

// Changes both texts together; with setText() alone a screen reader would go on reading the name
// given when the label was made.
void relabel(QLabel* shown, const QString& text) {
    shown->setText(text);
    shown->setAccessibleName(text);
}

// Qt can name a download folder that doesn't exist, hence the check before it is used. The home
// folder comes next, and the root if even that is empty.
fs::path downloads_or_home() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists()) {
        return fs::path(QFile::encodeName(downloads).toStdString());
    }
    const QString home = QDir::homePath();
    return home.isEmpty() ? fs::path("/") : fs::path(QFile::encodeName(home).toStdString());
}

// Cancelling the dialog gives an empty string, returned here as nullopt. Paths are decoded for Qt
// and encoded on the way back with the matching QFile calls, so file names outside ASCII survive
// the trip.
std::optional<fs::path> ask_with_dialog(QWidget* parent, const fs::path& suggested) {
    const QString chosen = QFileDialog::getSaveFileName(
        parent, QStringLiteral("Save diagnostics"),
        QFile::decodeName(QByteArray::fromStdString(suggested.string())), QStringLiteral("JSON (*.json)"));
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return fs::path(QFile::encodeName(chosen).toStdString());
}

} // namespace

// The time, the store and the folders are settled when this runs, while the callables are run
// later by the page. The report therefore carries the time at which the sources were made, not the
// time of sending.
DiagnosticsSources DiagnosticsSources::system(const prefs::Prefs& prefs) {
    return DiagnosticsSources{
        .prefs = prefs,
        .now = diagnostics::system_now(),
        .store = diagnostics::Store::of_this_mac(),
        .reports = diagnostics::reports_folder(),
        .known_of = [](const prefs::Prefs& settings) { return report::known_of(settings); },
        .app = [] { return report::AppInfo::this_computer(); },
        .target_of = [](const prefs::Prefs& settings) { return agent::crash_report_target(settings); },
        .ask_where = ask_with_dialog,
        .save_folder = downloads_or_home(),
        .contact = std::string(report::contact_address()),
    };
}

// The order of the steps matters. The report must be finished before make_body(), which prints it
// and counts its crashes, and the widgets must exist before render(), which uses them without a
// check.
DiagnosticsPage::DiagnosticsPage(DiagnosticsSources sources, const model::look::Palette& palette,
                                 QWidget* parent)
    : TakeOverPage(parent), sources_(std::move(sources)), palette_(palette) {
    setObjectName(QStringLiteral("diagnostics"));
    setAccessibleName(QStringLiteral("Send diagnostics"));
    setFocusPolicy(Qt::StrongFocus);

    // The report is made once: what the page shows is what it saves and sends.
    diagnostics::Pending gathered;
    // Without a store nothing is gathered, and the report is still built, with no crashes in it.
    if (sources_.store) {
        gathered = sources_.store->gather(sources_.reports, sources_.now);
    }
    std::vector<diagnostics::crash_record::Crash> crashes;
    // Splits each pair into two lists of the same order, so the path and the crash at one index
    // belong together.
    for (auto& [path, crash] : gathered) {
        crash_files_.push_back(std::move(path));
        crashes.push_back(std::move(crash));
    }
    report_ =
        report::build(report::Kind::manual, sources_.app(), std::move(crashes),
                      report::state_of(sources_.prefs), sources_.known_of(sources_.prefs), sources_.now);
    // Runs before anything is drawn, so the fitted report is the one shown, sent and saved. The
    // paths go along because a successful send removes the files they name, so they have to match
    // the crashes in the report.
    report::fit(report_, crash_files_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(make_bar(palette));
    column->addWidget(make_body(palette), 1);

    find_target();
    render();
}

QWidget* DiagnosticsPage::make_bar(const model::look::Palette& palette) {
    const auto [bar, back] =
        make_back_bar(palette, QStringLiteral("diagnostics"), QStringLiteral("Send diagnostics"),
                      QStringLiteral("diagnostics::BackFromDiagnostics"));
    // The page's focus starts on its way back; Tab goes on to the buttons.
    setFocusProxy(back);
    return bar;
}

QWidget* DiagnosticsPage::make_body(const model::look::Palette& palette) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("diagnostics-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(margin, 20, margin, margin);
    list->setSpacing(12);
    list->addWidget(label(QStringLiteral("diagnostics-intro"),
                          look::qs(model::settings::diagnostics_intro(report_.crashes.size())), palette,
                          Field::foreground, inner));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    send_ = pieces::button(QStringLiteral("diagnostics-send"), QStringLiteral("Send to Varnel"), "send",
                           "primary", inner);
    connect(send_, &QPushButton::clicked, this, &DiagnosticsPage::send);
    auto* save_button = pieces::button(QStringLiteral("diagnostics-save"),
                                       QStringLiteral("Save to File\u2026"), "file-text", "outline", inner);
    connect(save_button, &QPushButton::clicked, this, &DiagnosticsPage::save);
    buttons->addWidget(send_);
    buttons->addWidget(save_button);
    buttons->addStretch(1);
    list->addLayout(buttons);

    target_line_ = label(QStringLiteral("diagnostics-target"), QString(), palette, Field::muted, inner);
    list->addWidget(target_line_);
    status_line_ = label(QStringLiteral("diagnostics-status"), QString(), palette, Field::muted, inner);
    list->addWidget(status_line_);

    auto* region = new QWidget(inner);
    region->setObjectName(QStringLiteral("diagnostics-report"));
    region->setAttribute(Qt::WA_StyledBackground);
    // The selector names this widget by its object name, which keeps the border and background off
    // the Markdown view inside it. Renaming the object means changing the selector too.
    region->setStyleSheet(
        QStringLiteral("#diagnostics-report { background: %1; border: 1px solid %2;"
                       " border-radius: 8px; }")
            .arg(css(look::qcolor(palette, Field::secondary)), css(look::qcolor(palette, Field::border))));
    auto* inside = new QVBoxLayout(region);
    inside->setContentsMargins(12, 8, 12, 8);
    auto* json = new pieces::MarkdownView(region);
    json->setObjectName(QStringLiteral("diagnostics-json"));
    json->setAccessibleName(QStringLiteral("The report"));
    // The report is fenced as a code block so that the Markdown view shows the JSON as it is,
    // without reading its characters as markup. This is set once, as the report doesn't change
    // afterwards.
    json->set_markdown(look::qs(model::settings::fenced_json(report::pretty(report_))));
    inside->addWidget(json);
    list->addWidget(region);
    list->addStretch(1);
    scroll->setWidget(inner);
    // Has to follow setWidget(), which turns on the inner widget's background filling. With both
    // switched off, what lies behind the scroll area shows through.
    scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    return scroll;
}

// The work gets copies of the function and the preferences, so it doesn't touch the page while it
// runs. Until the answer comes target_ is empty, and send() does nothing.
void DiagnosticsPage::find_target() {
    link::in_background(
        this, [target_of = sources_.target_of, prefs = sources_.prefs] { return target_of(prefs); },
        [this](const std::expected<report::Target, std::string>& found) {
            if (found) {
                target_ = *found;
                // Only the host is kept for display; the whole target stays in target_ for
                // sending.
                state_.target = model::settings::target::Ready{account::host_of(found->server)};
            } else {
                state_.target = model::settings::target::Unavailable{found.error()};
            }
            render();
        });
}

void DiagnosticsPage::send() {
    // The target is tested first, so start_send() isn't asked to change the state when there is
    // nowhere to send. When it refuses, nothing is sent.
    if (!target_ || !state_.start_send()) {
        return;
    }
    // Draws the state start_send() has just set, before the background work begins, so the button
    // and status line don't wait for the answer.
    render();
    // The send goes on if the page is closed meanwhile, and removes what it sent; only its answer is dropped.
    link::in_background(
        this,
        [made = report_, target = *target_, store = sources_.store, files = crash_files_] {
            auto sent = report::send(made, target);
            // The crash files go only after a successful send; a failure leaves them on disk for
            // another attempt.
            if (sent && store) {
                store->remove(files);
            }
            return sent;
        },
        [this](const std::expected<std::string, std::string>& sent) {
            state_.send_finished(sent);
            render();
        });
}

// Needs no target, so a report can be saved even when sending is unavailable. A cancelled dialog
// returns early and leaves the previous status on show, and the crash files stay where they are
// after a save.
void DiagnosticsPage::save() {
    const fs::path suggested = sources_.save_folder / report::file_name(report_.created_at);
    const auto chosen = sources_.ask_where(this, suggested);
    if (!chosen) {
        return;
    }
    const auto written = report::save_to(report_, *chosen);
    // On success the state gets the chosen path; on failure it gets the error code's message as
    // text.
    state_.save_finished(written ? std::expected<fs::path, std::string>(*chosen)
                                 : std::unexpected(written.error().message()));
    render();
}

// Sets every changing widget from the state on each call, so it can be called at any time after
// the constructor has made them.
void DiagnosticsPage::render() {
    send_->setEnabled(state_.can_send());
    relabel(target_line_, look::qs(model::settings::target_line(state_.target)));
    const auto status = model::settings::status_line(state_.status, sources_.contact);
    // With no status the line is hidden and its text and accessible name are emptied, so no old
    // message lingers.
    status_line_->setVisible(status.has_value());
    relabel(status_line_, status ? look::qs(*status) : QString());
    const bool failed = std::holds_alternative<model::settings::status::Failed>(state_.status);
    // The colour is set on each drawing, so the red of a failed attempt turns back to muted when a
    // later one starts or succeeds.
    pieces::set_colour(status_line_, palette_, failed ? Field::red : Field::muted);
    emit drawn();
}

} // namespace varnel_desktop::view::settings
