/*
 * Builds the window's content as a stack of two screens, the sidebar beside the conversation and
 * the Settings screen, and drives it from one state. The constructor seeds that state from the
 * preferences; the public actions change it and then call refresh(), which applies it to the
 * widgets. Starting a thread and showing the setup both close Settings first. Only toggling the
 * sidebar writes back to the preferences.
 */
#include "view/root_view.hpp"

#include "prefs/changes.hpp"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace varnel_desktop::view {

namespace {

QLabel* muted_label(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setProperty("muted", true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QWidget* make_sidebar(QWidget* parent) {
    auto* sidebar = new QWidget(parent);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setAttribute(Qt::WA_StyledBackground);
    sidebar->setAccessibleName(QStringLiteral("Threads"));
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(16, 14, 16, 14);
    auto* title = new QLabel(QStringLiteral("Varnel"), sidebar);
    title->setObjectName(QStringLiteral("sidebar-title"));
    // Changes a copy of the label's own font, so that its family and size are kept.
    QFont font = title->font();
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    // The stretch takes up the spare height and keeps the title at the top.
    layout->addStretch(1);
    return sidebar;
}

QWidget* make_conversation(QWidget* parent) {
    auto* conversation = new QWidget(parent);
    conversation->setObjectName(QStringLiteral("conversation"));
    conversation->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(conversation);
    layout->addWidget(muted_label(QStringLiteral("No thread is open."), QStringLiteral("conversation-empty"),
                                  conversation));
    return conversation;
}

} // namespace

RootView::RootView(prefs::Global& prefs, QWidget* parent) : QWidget(parent), prefs_(&prefs) {
    setObjectName(QStringLiteral("root-view"));
    setAttribute(Qt::WA_StyledBackground);
    state_.sidebar_hidden = prefs.get().sidebar_hidden;
    state_.sidebar_width = prefs.get().sidebar_width;
    // The preference stores whether the setup is hidden, the state whether it is shown, hence the
    // negation.
    state_.setup_shown = !prefs.get().setup_hidden;

    screens_ = new QStackedWidget(this);
    auto* main_screen = new QWidget(screens_);
    auto* row = new QHBoxLayout(main_screen);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = make_sidebar(main_screen);
    conversation_ = make_conversation(main_screen);
    row->addWidget(sidebar_);
    // With a stretch of 1 the conversation takes the width that the fixed-width sidebar leaves.
    row->addWidget(conversation_, 1);
    // Added first, so it gets index 0, and Settings, added below, gets index 1. refresh() picks
    // the screen by these numbers, so the order of the two calls matters.
    screens_->addWidget(main_screen);

    settings_ = new QWidget(screens_);
    settings_->setObjectName(QStringLiteral("settings"));
    settings_->setAccessibleName(QStringLiteral("Settings"));
    settings_->setFocusPolicy(Qt::StrongFocus);
    auto* settings_layout = new QVBoxLayout(settings_);
    settings_layout->addWidget(
        muted_label(QStringLiteral("Settings"), QStringLiteral("settings-title"), settings_));
    // Escape closes Settings only while the Settings screen has the focus.
    auto* close = new QAction(settings_);
    close->setObjectName(QStringLiteral("settings::CloseSettings"));
    close->setShortcut(Qt::Key_Escape);
    close->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(close, &QAction::triggered, this, &RootView::close_settings);
    settings_->addAction(close);
    screens_->addWidget(settings_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screens_);
    refresh();
}

void RootView::start_new_thread() {
    close_settings();
    state_.new_thread = true;
    state_.setup_shown = false;
    state_.setup_on_request = false;
    refresh();
}

void RootView::open_settings() {
    // Only the first opening records the focus. A second call would otherwise record a widget of
    // the Settings screen itself as the place to return to.
    if (!state_.settings_open) {
        focus_before_settings_ = QApplication::focusWidget();
    }
    state_.settings_open = true;
    refresh();
    // Comes after refresh() has made the screen current, and gives Escape the focus its shortcut
    // depends on.
    settings_->setFocus();
}

void RootView::close_settings() {
    // The other actions call this without checking, so with Settings closed it must leave the
    // focus alone.
    if (!state_.settings_open) {
        return;
    }
    state_.settings_open = false;
    refresh();
    if (QPointer<QWidget> back = focus_before_settings_; back && isAncestorOf(back)) {
        back->setFocus();
    }
    focus_before_settings_ = nullptr;
}

void RootView::show_setup() {
    close_settings();
    state_.new_thread = false;
    state_.setup_shown = true;
    state_.setup_on_request = true;
    refresh();
}

void RootView::toggle_sidebar() {
    state_.sidebar_hidden = !state_.sidebar_hidden;
    if (!state_.sidebar_hidden) {
        // Widens a sidebar that comes back too narrow: a width of 120 becomes 200, while 260 stays
        // as it is.
        state_.sidebar_width = std::max(state_.sidebar_width, 200.0F);
    }
    refresh();
    // A failed save undoes the change in the preferences; the sidebar still follows the user's key.
    (void)prefs_->update(prefs::changes::sidebar(state_.sidebar_hidden, state_.sidebar_width));
}

void RootView::refresh() {
    screens_->setCurrentIndex(state_.settings_open ? 1 : 0);
    sidebar_->setVisible(!state_.sidebar_hidden);
    // The cast drops the fraction, so 260.7 gives 260 pixels.
    sidebar_->setFixedWidth(static_cast<int>(state_.sidebar_width));
}

} // namespace varnel_desktop::view
