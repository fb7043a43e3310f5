/*
 * Builds the three pages once and then repaints them from each state passed to show_state, which
 * picks page 0 for an open thread, 2 for the setup card and 1 otherwise. The composer sits below
 * the page stack, so it stays the same widget, with its text, when the page changes. show_thread
 * stores the open thread's id and archived flag, and the button connections read these at the
 * moment of a click. Renaming takes two inputs: the field placed by set_rename_field and the
 * thread id in state.rename. Failures reach the composer through show_failure on every path.
 */
#include "view/thread/conversation_pane.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/setup/setup_steps.hpp"
#include "view/model/sidebar/sidebar.hpp"
#include "view/model/thread/format.hpp"
#include "view/pieces/elided_label.hpp"
#include "view/pieces/piece_kit.hpp"
#include "view/pieces/title_bar.hpp"
#include "view/pieces/title_row_height.hpp"
#include "view/pieces/wrapped_label.hpp"
#include "view/setup/setup_card.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnel_desktop::view::thread {

namespace {

constexpr int icon_size = 14;

// Flat until hovered, with the label beside the icon. The text is left to the caller, since
// Archive and Delete change theirs with each state.
QToolButton* quiet_button(const QString& id, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(id);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

std::string subtitle(const api::Conversation& thread) {
    // Both parts have to come from the same capture. If the first has destination "a" and no
    // reference, and the second has "b" and "42", the result is "b · 42".
    for (const auto& capture : thread.captures) {
        if (capture.destination && capture.destination_ref) {
            return *capture.destination + " \u00B7 " + *capture.destination_ref;
        }
    }
    return {};
}

ConversationPane::ConversationPane(link::ServerLink server, const model::look::Palette& palette,
                                   Composer::Where where, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conversation"));
    // A QWidget subclass that doesn't paint itself needs this attribute for a style sheet
    // background to be drawn.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(this);
    // The composer takes its copy of the server link here, before the next statement moves the
    // link into the thread page.
    composer_ = new Composer(server, std::move(where), this);
    // The order of the addWidget calls sets the page numbers 0, 1 and 2 that show_state switches
    // to by index; a page added between them would shift the later ones.
    pages_->addWidget(make_thread_page(std::move(server), palette));
    pages_->addWidget(make_empty_page());
    setup_card_ = new setup::SetupCard(pages_);
    pages_->addWidget(setup_card_);
    // The stretch of 1 gives the spare height to the pages rather than to the composer.
    layout->addWidget(pages_, 1);
    layout->addWidget(composer_);
}

// Creates the header widgets and the turns that show_state, show_thread and eventFilter later use
// without a null check, so it has to run in the constructor.
QWidget* ConversationPane::make_thread_page(link::ServerLink server, const model::look::Palette& palette) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("thread-pane"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(page);
    header_->setObjectName(QStringLiteral("conversation-header"));
    header_->setAttribute(Qt::WA_StyledBackground);
    new pieces::TitleRowHeight(header_, pieces::TitleRowHeight::AtLeast);
    auto* header_column = new QVBoxLayout(header_);
    // The left margin of 24 is only a starting value: show_state replaces it with the window's
    // inset whenever a thread is shown, and repeats the other three.
    header_column->setContentsMargins(24, 6, 12, 6);
    header_column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    title_ = new pieces::ElidedLabel(QString(), header_);
    title_->setObjectName(QStringLiteral("thread-title"));
    QFont bold = title_->font();
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    // A label has no double-click signal, so eventFilter picks the event up from here.
    title_->installEventFilter(this);
    pieces::title_text(*title_);
    row->addWidget(title_, 1);
    handoff_ = quiet_button(QStringLiteral("handoff"), header_);
    handoff_->setText(QStringLiteral("Hand off"));
    // Not made by quiet_button because it shows an icon alone; the tooltip and the accessible name
    // stand in for the missing text.
    rename_ = new QToolButton(header_);
    rename_->setObjectName(QStringLiteral("rename"));
    rename_->setAutoRaise(true);
    rename_->setToolTip(QStringLiteral("Rename"));
    rename_->setAccessibleName(QStringLiteral("Rename"));
    rename_->setCursor(Qt::PointingHandCursor);
    archive_ = quiet_button(QStringLiteral("archive"), header_);
    delete_ = quiet_button(QStringLiteral("delete"), header_);
    row->addWidget(handoff_);
    row->addWidget(rename_);
    row->addWidget(archive_);
    row->addWidget(delete_);
    // The title row has to stay the first item of the header column: set_rename_field finds it
    // with itemAt(0).
    header_column->addLayout(row);
    // Cut to its width: an agent's reference is long, has no spaces and, whole, would hold the pane wide.
    subtitle_ = new pieces::ElidedLabel(QString(), header_);
    subtitle_->setObjectName(QStringLiteral("thread-subtitle"));
    QFont small = subtitle_->font();
    small.setPixelSize(look::rem_px(0.75));
    subtitle_->setFont(small);
    header_column->addWidget(subtitle_);
    column->addWidget(header_);

    turns_ = new TimelineArea(std::move(server), palette, page);
    column->addWidget(turns_, 1);

    // The ids are read when the click comes, not when the connection is made, so one set of
    // connections serves whichever thread is open.
    connect(handoff_, &QToolButton::clicked, this, [this] { emit handoff_clicked(open_id_); });
    connect(rename_, &QToolButton::clicked, this, [this] { emit rename_clicked(open_id_); });
    connect(archive_, &QToolButton::clicked, this,
            [this] { emit archive_clicked(open_id_, open_archived_); });
    connect(delete_, &QToolButton::clicked, this, [this] { emit delete_clicked(open_id_); });
    return page;
}

// The two stretches centre the hint or the offline notice in the space under the bar. Both sit in
// the column, and show_empty makes exactly one of them visible.
QWidget* ConversationPane::make_empty_page() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("empty-state"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    empty_bar_ = new QWidget(page);
    empty_bar_->setObjectName(QStringLiteral("new-thread-header"));
    new pieces::TitleRowHeight(empty_bar_, pieces::TitleRowHeight::Fixed);
    auto* bar = new QHBoxLayout(empty_bar_);
    empty_heading_ = new QLabel(QStringLiteral("New thread"), empty_bar_);
    empty_heading_->setObjectName(QStringLiteral("new-thread-heading"));
    QFont bold = empty_heading_->font();
    bold.setWeight(QFont::DemiBold);
    empty_heading_->setFont(bold);
    bar->addWidget(empty_heading_);
    bar->addStretch(1);
    column->addWidget(empty_bar_);
    column->addStretch(1);
    hint_ = new pieces::WrappedLabel({}, page);
    hint_->setObjectName(QStringLiteral("empty-hint"));
    hint_->setAlignment(Qt::AlignCenter);
    QFont small = hint_->font();
    small.setPixelSize(look::rem_px(0.875));
    hint_->setFont(small);
    column->addWidget(hint_);
    column->addWidget(make_offline_notice(page));
    column->addStretch(1);
    return page;
}

QWidget* ConversationPane::make_offline_notice(QWidget* page) {
    offline_ = new QWidget(page);
    offline_->setObjectName(QStringLiteral("offline-notice"));
    auto* notice = new QVBoxLayout(offline_);
    notice->setContentsMargins(32, 0, 32, 0);
    notice->setSpacing(look::rem_px(0.75));
    offline_problem_ = new pieces::WrappedLabel({}, offline_);
    offline_problem_->setObjectName(QStringLiteral("offline-problem"));
    offline_advice_ = new pieces::WrappedLabel({}, offline_);
    offline_advice_->setObjectName(QStringLiteral("offline-advice"));
    for (QLabel* line : {offline_problem_, offline_advice_}) {
        line->setAlignment(Qt::AlignCenter);
        notice->addWidget(line);
    }
    pieces::set_size(offline_problem_, 1, QFont::DemiBold);
    pieces::set_size(offline_advice_, 0.875);
    try_again_ =
        pieces::button(QStringLiteral("try-again"), QStringLiteral("Try again"), {}, "primary", offline_);
    notice->addWidget(try_again_, 0, Qt::AlignHCenter);
    // The click is passed straight on as the pane's own signal; nothing here reconnects.
    connect(try_again_, &QPushButton::clicked, this, &ConversationPane::try_again);
    // Hidden until show_empty finds the connection offline.
    offline_->hide();
    return offline_;
}

// Can be called again with any state: each call sets the enabled flags, the page and its contents
// anew. An open thread wins over the setup card, which wins over the hint. The inset is cut to
// whole pixels, so 24.9 becomes 24.
void ConversationPane::show_state(const model::state::Varnel& state, const model::look::Palette& palette,
                                  float inset) {
    const int left = static_cast<int>(inset);
    const bool live = state.status.state == model::state::Connection::State::Live;
    // Only a live connection enables these three. Hand off is not in the list and stays enabled.
    for (QWidget* asks_the_server : std::initializer_list<QWidget*>{rename_, archive_, delete_}) {
        asks_the_server->setEnabled(live);
    }
    composer_->set_reachable(live);
    composer_->set_error_colour(look::text_qcolor(palette, model::look::Field::red));
    turns_->list().set_reachable(live);
    if (const api::Conversation* open = state.open_thread()) {
        pages_->setCurrentIndex(0);
        header_->layout()->setContentsMargins(left, 6, 12, 6);
        show_thread(state, *open, palette);
        show_failure(state);
        return;
    }
    // The thread page is about to be hidden: its turns are emptied and the id is cleared, so that
    // neither still refers to the thread that was open.
    turns_->list().show_thread(nullptr);
    open_id_.clear();
    if (model::setup::on_screen(state)) {
        // The root view hands the card its steps.
        pages_->setCurrentIndex(2);
        show_failure(state);
        return;
    }
    pages_->setCurrentIndex(1);
    empty_bar_->layout()->setContentsMargins(left, 0, 12, 0);
    show_empty(state, palette);
    show_failure(state);
}

void ConversationPane::show_empty(const model::state::Varnel& state, const model::look::Palette& palette) {
    // Only the heading goes; the bar around it stays in the column.
    empty_heading_->setVisible(state.composing_new);
    // Narrower than "not live": in a state that is neither live nor offline, the ordinary hint
    // stays up although the composer has been told that the server can't be reached.
    const bool offline = state.status.state == model::state::Connection::State::Offline;
    hint_->setVisible(!offline);
    offline_->setVisible(offline);
    const QColor muted = look::text_qcolor(palette, model::look::Field::muted);
    if (!offline) {
        hint_->setText(state.composing_new
                           ? QStringLiteral("Type a message below to start a new thread.")
                           : QStringLiteral("Press the Action Button on your watch and start talking."));
        look::set_style_sheet(hint_, look::text_colour(muted));
        return;
    }
    const model::state::OfflineWords words = state.status.offline(state.server);
    offline_problem_->setText(look::qs(words.problem));
    offline_advice_->setText(look::qs(words.advice));
    offline_->setToolTip(look::qs(words.details));
    look::set_style_sheet(offline_advice_, look::text_colour(muted));
    // Disabled while an attempt is already running, so a second one can't be asked for from here.
    try_again_->setEnabled(!state.reconnecting);
}

void ConversationPane::show_thread(const model::state::Varnel& state, const api::Conversation& thread,
                                   const model::look::Palette& palette) {
    // Set on every call, because the header buttons and the title's double click report these
    // values.
    open_id_ = look::qs(thread.id);
    open_archived_ = thread.archived;
    // The id selector keeps the border on the header itself; without it, the child widgets would
    // get the border too. HexArgb keeps the colour's alpha.
    look::set_style_sheet(header_,
                          QStringLiteral("#conversation-header { border-bottom: 1px solid %1; }")
                              .arg(look::qcolor(palette, model::look::Field::border).name(QColor::HexArgb)));
    const QColor muted = look::mark_qcolor(palette, model::look::Field::muted);
    // Read on each call, since it can change when the window moves to a screen with another scale.
    const qreal ratio = devicePixelRatioF();
    // The title gives way only when the state names this thread and a field is there to take its
    // place; with the state alone, the row would have neither.
    const bool renaming = state.rename == thread.id && rename_field_ != nullptr;
    title_->setVisible(!renaming);
    title_->setText(look::qs(model::thread::title(thread)));
    const std::string agent_line = subtitle(thread);
    subtitle_->setText(look::qs(agent_line));
    subtitle_->setVisible(!agent_line.empty());
    look::set_style_sheet(subtitle_,
                          look::text_colour(look::text_qcolor(palette, model::look::Field::muted)));

    rename_->setIcon(QIcon(look::tinted_icon("pencil", muted, icon_size, ratio)));
    archive_->setText(thread.archived ? QStringLiteral("Restore") : QStringLiteral("Archive"));
    archive_->setIcon(
        QIcon(look::tinted_icon(thread.archived ? "archive-restore" : "archive", muted, icon_size, ratio)));
    // The confirmation belongs to one thread: with confirm_delete set to "a", opening "b" shows
    // the plain Delete button. Armed or not, a click sends the same delete_clicked signal, so the
    // receiver has to know which of the two it means.
    const bool armed = state.confirm_delete == thread.id;
    delete_->setText(armed ? QStringLiteral("Delete for good?") : QStringLiteral("Delete"));
    delete_->setToolTip(armed ? look::qs(model::sidebar::delete_tooltip(thread)) : QString());
    delete_->setProperty("armed", armed);
    const QColor trash = armed ? look::mark_qcolor(palette, model::look::Field::red) : muted;
    delete_->setIcon(QIcon(look::tinted_icon("trash", trash, icon_size, ratio)));
    // The weight is appended directly to the colour rule, which therefore has to end with its own
    // semicolon. Disarmed, an empty sheet drops both.
    look::set_style_sheet(delete_,
                          armed ? look::text_colour(look::text_qcolor(palette, model::look::Field::red)) +
                                      QStringLiteral("font-weight: 600;")
                                : QString());
    // The palette goes first, so that the turns are shown in the new colours.
    turns_->list().set_palette(palette);
    turns_->list().show_thread(&thread);
}

void ConversationPane::show_failure(const model::state::Varnel& state) {
    // Shown when it changes, so a send the composer starts hides it until the next failure.
    if (state.error == shown_error_) {
        return;
    }
    // Remembers what was last handed over, not what is on screen. After "A" is shown and a send
    // hides it, further states still holding "A" leave the line hidden; it takes a different
    // value, none included, to reach the composer again.
    shown_error_ = state.error;
    composer_->show_error(state.error ? std::optional(look::qs(*state.error)) : std::nullopt);
}

// The field becomes a child of the header, which then owns it as its Qt parent. Passing nullptr
// only forgets the pointer and shows the title; hiding or deleting the old field is left to the
// caller.
void ConversationPane::set_rename_field(QLineEdit* field) {
    rename_field_ = field;
    if (field == nullptr) {
        title_->show();
        return;
    }
    auto* row = qobject_cast<QHBoxLayout*>(header_->layout()->itemAt(0)->layout());
    field->setParent(header_);
    // Index 1 is right after the title. The stretch equals the title's, so once the title is
    // hidden the field takes all the spare width.
    row->insertWidget(1, field, 1);
    title_->hide();
    // Changing a widget's parent hides it, so it has to be shown again.
    field->show();
}

bool ConversationPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && event->type() == QEvent::MouseButtonDblClick) {
        // The Rename button's enabled state doubles as the record of whether the last state was
        // live.
        if (rename_->isEnabled()) { // a title the server can't be told of is not edited
            emit title_double_clicked(open_id_);
        }
        // The double click is consumed even when no rename starts; all other events go on to the
        // base class.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace varnel_desktop::view::thread
