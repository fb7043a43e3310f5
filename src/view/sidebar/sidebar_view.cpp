/*
 * Builds the sidebar's widgets once and then refreshes them in place from the state. The
 * constructor lays out the column and wires each click straight to one of the view's own signals,
 * so a click changes nothing here. show_state does the other direction: it colours the icon, dot
 * and status line, turns the visible threads into rows for the list, and words the archive switch.
 * Icons, colours and texts that depend on the state are missing until show_state has run once.
 */
#include "view/sidebar/sidebar_view.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/elided_label.hpp"
#include "view/pieces/title_row_height.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <fmt/format.h>

namespace varnel_desktop::view::sidebar {

namespace {

constexpr int dot_size = 8;
constexpr int icon_size = 16;

// Tab reaches these buttons, but a click does not move the focus to them, so typing can go on
// where it was. The accessible name matters most for a button that shows only an icon.
QToolButton* small_button(const QString& id, const QString& label, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(id);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// The switch has no default, so a compiler can warn when a state is added; Offline leaves it and
// shares the final return.
model::look::Field dot_colour(model::state::Connection::State state) {
    switch (state) {
    case model::state::Connection::State::Connecting:
        return model::look::Field::warning;
    case model::state::Connection::State::Live:
        return model::look::Field::success;
    case model::state::Connection::State::Offline:
        break;
    }
    return model::look::Field::red;
}

} // namespace

SidebarView::SidebarView(std::function<model::sidebar::Animations::Clock::time_point()> clock,
                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar"));
    // A QWidget subclass does not paint a style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Threads"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);

    // The top row is the window's title bar too: the sidebar toggle is laid over it from 80 pixels on.
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("sidebar-header"));
    new pieces::TitleRowHeight(top, pieces::TitleRowHeight::Fixed);
    auto* top_row = new QHBoxLayout(top);
    top_row->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(QStringLiteral("Varnel"), top);
    title->setObjectName(QStringLiteral("sidebar-title"));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    top_row->addWidget(title);
    top_row->addStretch(1);
    new_thread_ = small_button(QStringLiteral("new-thread"), QStringLiteral("New thread"), top);
    new_thread_->setToolTip(QStringLiteral("New thread (Ctrl+N)"));
    settings_ = small_button(QStringLiteral("preferences"), QStringLiteral("Settings"), top);
    settings_->setText(QStringLiteral("\u2699"));
    top_row->addWidget(new_thread_);
    top_row->addWidget(settings_);
    column->addWidget(top);

    auto* status_row = new QHBoxLayout;
    status_row->setContentsMargins(16, 0, 16, 8);
    status_row->setSpacing(6);
    dot_ = new QLabel(this);
    dot_->setObjectName(QStringLiteral("status-dot"));
    dot_->setFixedSize(dot_size, dot_size);
    status_ = new pieces::ElidedLabel(QString(), this);
    status_->setObjectName(QStringLiteral("connection-status"));
    status_->setProperty("muted", true);
    status_row->addWidget(dot_, 0, Qt::AlignVCenter);
    // The stretch gives the label the rest of the row, and the dot keeps its fixed size.
    status_row->addWidget(status_, 1);
    column->addLayout(status_row);

    list_ = new ThreadList(std::move(clock), this);
    // Replaces the object name the list gave itself in its constructor, so style rules and lookups
    // must use this one.
    list_->setObjectName(QStringLiteral("conversations"));
    column->addWidget(list_, 1);

    // The label stays empty here because the wording depends on the state; show_state sets both
    // the text and the accessible name.
    archived_ = small_button(QStringLiteral("toggle-archived"), QString(), this);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 4, 8, 0);
    bottom->addWidget(archived_);
    bottom->addStretch(1);
    column->addLayout(bottom);

    connect(new_thread_, &QToolButton::clicked, this, &SidebarView::new_thread);
    connect(settings_, &QToolButton::clicked, this, &SidebarView::open_settings);
    connect(archived_, &QToolButton::clicked, this, &SidebarView::switch_archived);
    connect(list_, &ThreadList::row_clicked, this, &SidebarView::row_clicked);
    connect(list_, &ThreadList::menu_requested, this, &SidebarView::menu_requested);
}

// May be called as often as the state, palette or theme changes. Everything is set anew from the
// arguments, and no earlier state is kept in this class.
void SidebarView::show_state(const model::state::Varnel& state, const model::look::Palette& palette,
                             const look::Theme& theme, const model::thread::Now& now) {
    const QColor muted = look::text_qcolor(palette, model::look::Field::muted);
    // Tinted again on each call, so the icon follows a change of palette or of the screen's pixel
    // ratio.
    new_thread_->setIcon(QIcon(look::tinted_icon(
        "plus", look::mark_qcolor(palette, model::look::Field::muted), icon_size, devicePixelRatioF())));
    const QColor dot = look::mark_qcolor(palette, dot_colour(state.status.state));
    // Half of the 8 pixel size is a radius of 4, which makes the square label a circle. HexArgb
    // keeps the colour's alpha in the style sheet.
    look::set_style_sheet(dot_, QStringLiteral("background: %1; border-radius: %2px;")
                                    .arg(dot.name(QColor::HexArgb))
                                    .arg(dot_size / 2));
    const QString status = look::qs(state.status.text(state.server));
    status_->setText(status);
    // Offline, the line is cut short: the tooltip has the whole of it and what to do.
    const bool offline = state.status.state == model::state::Connection::State::Offline;
    status_->setToolTip(offline ? look::qs(state.status.offline(state.server).details) : status);
    look::set_style_sheet(status_, look::text_colour(muted));

    std::vector<model::sidebar::Row> rows;
    // The context below holds the address of this set, so it needs a name and must live until the
    // loop is done; a temporary would leave the pointer dangling.
    const model::state::Ids approvals = state.approvals_pending();
    const model::sidebar::RowContext context{&state.selected, &state.left_thread, &state.read_state,
                                             &approvals,      &state.leaving,     now};
    // The rows take the order of visible(), and the list shows them in that order.
    for (const api::Conversation* thread : state.visible()) {
        rows.push_back(model::sidebar::row(*thread, context));
    }
    list_->set_rows(std::move(rows), palette, theme, now.at);
    // The button names the place a click leads to, not the one shown: with 3 archived threads the
    // active list offers "Archived (3)", and the archive offers the way back.
    archived_->setText(state.show_archived ? QStringLiteral("\u2190 Threads")
                                           : look::qs(fmt::format("Archived ({})", state.archived_count())));
    // Copied from the button, so it has to come after setText.
    archived_->setAccessibleName(archived_->text());
}

} // namespace varnel_desktop::view::sidebar
