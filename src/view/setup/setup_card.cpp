/*
 * Builds the setup checklist from a `Steps` value and turns clicks in it into the card's signals.
 * The constructor makes what stays for good: the header, the scroll area and its one empty page.
 * `show_steps` compares what it is given with `shown_`, the last steps and palette drawn, and on a
 * difference deletes the old step tree and has `build_steps` make a new one inside that page.
 * Nothing in the tree is updated in place, so its buttons and panels live only until the next
 * change.
 */
#include "view/setup/setup_card.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/card_pieces.hpp"
#include "view/pieces/pairing_panel_view.hpp"
#include "view/pieces/title_bar.hpp"
#include "view/pieces/title_row_height.hpp"
#include "view/pieces/wrapped_label.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace varnel_desktop::view::setup {

namespace {

// Pixels. The steps stop growing at this width; `padding` is the margin around them and the
// header's first left margin.
constexpr int card_width = 640;
constexpr int padding = 24;

const QString local_network_note =
    QStringLiteral("If your watch or iPhone can't find this computer, check that it's on the same Wi-Fi.");

} // namespace

// Sets `header_` and `scroll_`, which `show_steps` uses without a check. No steps exist yet:
// `steps_` stays null and `shown_` empty until the first `show_steps`.
SetupCard::SetupCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("setup-card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("setup-header"));
    new pieces::TitleRowHeight(header_, pieces::TitleRowHeight::Fixed);
    auto* row = new QHBoxLayout(header_);
    // The left margin holds only until `show_steps` replaces it with its `inset`; the right one,
    // 12, is written again there and must match.
    row->setContentsMargins(padding, 0, 12, 0);
    auto* title = new QLabel(QStringLiteral("Set up Varnel"), header_);
    title->setObjectName(QStringLiteral("setup-title"));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    row->addWidget(title);
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close setup"), header_);
    close->setObjectName(QStringLiteral("setup-close"));
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    pieces::no_drag(*close);
    connect(close, &QPushButton::clicked, this, &SetupCard::close_clicked);
    row->addWidget(close);
    column->addWidget(header_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("setup"));
    // The page follows the viewport's width, so long lines wrap. That matters because the
    // horizontal bar is off and nothing wider could be reached.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area keeps one page for good and the steps change inside it: a page of its own, set anew
    // each time, would be laid out at once, at whatever width the card has while still hidden, and again
    // when shown.
    auto* page = new QWidget;
    auto* page_column = new QVBoxLayout(page);
    page_column->setContentsMargins(0, 0, 0, 0);
    // The scroll area takes ownership of the page, which was made without a parent. The page's
    // layout is set before this call, as Qt asks.
    scroll_->setWidget(page);
    scroll_->viewport()->setAutoFillBackground(false);
    // Must come after `setWidget`, which turns the page's background filling on.
    page->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
}

// Cheap to call again with the same values: it then only sets the header margin. The first call
// always builds, since `shown_` is empty.
void SetupCard::show_steps(const model::setup::Steps& steps, const model::look::Palette& palette,
                           float inset) {
    // Done before the early return because `inset` is no part of `shown_`: the header follows it
    // even when the steps are the same. The cast drops the fraction, so 84.6 gives 84.
    header_->layout()->setContentsMargins(static_cast<int>(inset), 0, 12, 0);
    if (shown_ && shown_->first == steps && shown_->second == palette) {
        return;
    }
    // Keeps copies, so the next comparison doesn't depend on the caller's objects staying alive.
    shown_.emplace(steps, palette);
    // The old steps go at once, with their buttons; the page keeps its place and the scroll position.
    delete steps_;
    QWidget* page = scroll_->widget();
    // `steps_` points at a deleted widget until this assignment, so `build_steps` must not read
    // it.
    steps_ = build_steps(steps, palette, page);
    page->layout()->addWidget(steps_);
    // A hidden card shows the steps when it shows: shown now, they would be laid out now as well.
    if (page->isVisible()) {
        // A child made inside a parent that is already visible starts hidden, so it has to be
        // shown explicitly.
        steps_->show();
    }
}

// The parent owns the button, and the caller connects its click. `id` becomes the object name, by
// which the automation's `click` command finds it.
QPushButton* SetupCard::button(const QString& id, const QString& label, QWidget* parent) {
    auto* made = new QPushButton(label, parent);
    made->setObjectName(id);
    made->setCursor(Qt::PointingHandCursor);
    return made;
}

QWidget* SetupCard::pairing_panel(const model::setup::Panel& panel, const model::look::Palette& palette,
                                  QWidget* parent) {
    return pieces::pairing_panel_view(
        panel, palette,
        [card = QPointer(this)](const relay::Command& command) {
            // The callback may outlive the card; the `QPointer` is null by then and the command is
            // dropped.
            if (card) {
                emit card->pairing_command(command);
            }
        },
        parent);
}

// Makes the whole tree under `parent`, which owns it, but leaves adding it to a layout to the
// caller. The steps appear in the order of the `add` calls below.
QWidget* SetupCard::build_steps(const model::setup::Steps& steps, const model::look::Palette& palette,
                                QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("setup-steps"));
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(padding, 8, padding, padding);
    auto* body = new QWidget(page);
    // In an 800 px viewport the margins leave 752: the body takes 640 and the stretch after it the
    // other 112. In a 500 px one the body gets all 452.
    body->setMaximumWidth(card_width);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // No alignment here: an aligned widget gets its preferred width, and the wrapped lines their height for
    // that width rather than for the one they are drawn at.
    outer->addWidget(body, 1);
    outer->addStretch(0);

    auto* intro = new pieces::WrappedLabel(
        QStringLiteral("Each step ticks itself off as it's done. Close this any time: Help "
                       "\u2192 Set Up Varnel brings it back."),
        body);
    intro->setObjectName(QStringLiteral("setup-intro"));
    intro->setTextFormat(Qt::PlainText);
    QFont small = intro->font();
    small.setPixelSize(look::rem_px(0.875));
    intro->setFont(small);
    // The colour is fixed in the style sheet here, which is one reason a new palette has to
    // rebuild the steps.
    intro->setStyleSheet(look::text_colour(look::text_qcolor(palette, model::look::Field::muted)));
    column->addWidget(intro);

    // `key` is read as Latin-1, so it must stay plain ASCII. The extras are made with `body` as
    // their parent before they are handed over, and keep the order they were pushed in.
    const auto add = [&](const char* key, const QString& title, const model::setup::Line& line,
                         std::vector<QWidget*> extras) {
        column->addWidget(pieces::setup_step(palette, QString::fromLatin1(key), title, line, extras, body));
    };
    // The only step that can be missing. Its button depends on it too: `login_items_button` has no
    // effect while `background` is unset.
    if (steps.background) {
        std::vector<QWidget*> extras;
        if (steps.login_items_button) {
            QPushButton* open = button(QStringLiteral("setup-open-login-items"),
                                       QStringLiteral("Open Startup Applications"), body);
            connect(open, &QPushButton::clicked, this, &SetupCard::open_login_items_clicked);
            extras.push_back(open);
        }
        add("setup-background", QStringLiteral("Runs in the background"), *steps.background, extras);
    }
    {
        std::vector<QWidget*> extras;
        if (steps.speech_note) {
            extras.push_back(
                pieces::setup_note(palette,
                                   QStringLiteral("You can record already: what you say is kept, and "
                                                  "transcribed once it's ready."),
                                   body));
        }
        add("setup-speech", QStringLiteral("Speech model"), steps.speech, extras);
    }
    {
        std::vector<QWidget*> extras;
        if (steps.connect_agent) {
            QPushButton* connect_button =
                button(QStringLiteral("setup-connect-agent"), QStringLiteral("Connect an agent"), body);
            connect(connect_button, &QPushButton::clicked, this, &SetupCard::connect_agent_clicked);
            extras.push_back(connect_button);
        }
        add("setup-agent", QStringLiteral("Your agent"), steps.agent, extras);
    }
    {
        std::vector<QWidget*> extras;
        // The panel is pushed before the network note, so it comes first in the extras; either can
        // be there without the other.
        if (steps.pairing_panel) {
            extras.push_back(pairing_panel(*steps.pairing_panel, palette, body));
        }
        if (steps.local_network_note) {
            extras.push_back(pieces::setup_note(palette, local_network_note, body));
        }
        add("setup-pair", QStringLiteral("Pair your watch or iPhone"), steps.pair, extras);
    }
    {
        std::vector<QWidget*> extras;
        // Sign in and the account page are tested separately, so the step can carry both buttons,
        // one or none.
        if (steps.sign_in) {
            QPushButton* sign_in = button(QStringLiteral("setup-sign-in"), QStringLiteral("Sign in"), body);
            connect(sign_in, &QPushButton::clicked, this, &SetupCard::sign_in_clicked);
            extras.push_back(sign_in);
        }
        if (steps.open_account) {
            QPushButton* open =
                button(QStringLiteral("setup-open-account"), QStringLiteral("Open account page"), body);
            // The lambda holds its own `QString` of the address, because `steps` is only a
            // reference and may be gone by the time of the click.
            connect(open, &QPushButton::clicked, this,
                    [this, page = look::qs(*steps.open_account)] { emit open_account_clicked(page); });
            extras.push_back(open);
        }
        add("setup-relay", QStringLiteral("Away from home (optional)"), steps.relay, extras);
    }
    add("setup-capture", QStringLiteral("Action Button, then a first capture"), steps.capture, {});
    {
        std::vector<QWidget*> extras;
        if (steps.crash_report_buttons) {
            // One widget holds both buttons, so the step gets them as a single extra, side by
            // side.
            auto* buttons = new QWidget(body);
            buttons->setObjectName(QStringLiteral("setup-crash-reports-buttons"));
            auto* row = new QHBoxLayout(buttons);
            row->setContentsMargins(0, 0, 0, 0);
            QPushButton* on = button(QStringLiteral("setup-crash-reports-on"),
                                     QStringLiteral("Send automatically"), buttons);
            QPushButton* off =
                button(QStringLiteral("setup-crash-reports-off"), QStringLiteral("Not now"), buttons);
            on->setProperty("primary", true);
            // Both buttons use one signal and differ only in its argument: true for sending
            // automatically, false for not now.
            connect(on, &QPushButton::clicked, this, [this] { emit crash_reports_chosen(true); });
            connect(off, &QPushButton::clicked, this, [this] { emit crash_reports_chosen(false); });
            row->addWidget(on);
            row->addWidget(off);
            row->addStretch(1);
            extras.push_back(buttons);
        }
        add("setup-crash-reports", QStringLiteral("Crash reports (optional)"), steps.crash_reports, extras);
    }
    // Takes the spare height when the card is taller than the steps, so they stay together at the
    // top.
    column->addStretch(1);
    return page;
}

} // namespace varnel_desktop::view::setup
