/*
 * Turns feed events, widget signals and timers into changes of one `state_`, which render() then
 * carries over to the widgets. Handlers change the state first and call redraw(), whose
 * zero-length single-shot timer folds several calls into one render(). The constructor's order
 * matters: the state is filled from the preferences, the widgets are built and connected, and only
 * then is the feed made, since its handler reaches into the widgets. The Settings screen and the
 * rename field exist only while in use, so `settings_` and `rename_field_` are null the rest of
 * the time.
 */
#include "view/shell/root_view.hpp"

#include "api/event_stream.hpp"
#include "api/routes.hpp"
#include "api/token.hpp"
#include "prefs/changes.hpp"
#include "view/agents/agent_picker.hpp"
#include "view/handoff/review_layout.hpp"
#include "view/link/feed_pump.hpp"
#include "view/link/server_link.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/state/feed.hpp"
#include "view/model/state/render_steps.hpp"
#include "view/pieces/title_row_height.hpp"
#include "view/pieces/window_now.hpp"
#include "view/settings/diagnostics_page.hpp"
#include "view/settings/settings_screen.hpp"
#include "view/sidebar/sidebar_clip.hpp"
#include "view/sidebar/sidebar_view.hpp"
#include "view/thread/conversation_pane.hpp"
#include "view/thread/turn_list.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnel_desktop::view::shell {

namespace {

constexpr int toggle_left = 80;
// One slide frame per 16 ms gives at most 1000 / 16, about 62, redraws a second.
constexpr int frame_ms = 16;

} // namespace

RootView::RootView(prefs::Global& prefs, RootOptions options, QWidget* parent)
    : QWidget(parent), prefs_(&prefs), options_(std::move(options)) {
    setObjectName(QStringLiteral("root-view"));
    setAttribute(Qt::WA_StyledBackground);
    const prefs::Prefs& stored = prefs.get();
    // The stored width is clamped before anything uses it, so a value in the preferences outside
    // the allowed range can't reach the layout.
    state_.sidebar_width = model::state::clamp_sidebar(stored.sidebar_width);
    state_.sidebar_hidden = stored.sidebar_hidden;
    state_.setup_open = !stored.setup_hidden;
    state_.read_state = model::sidebar::ReadState::load();
    state_.server = prefs::server_url(stored);

    screens_ = new QStackedWidget(this);
    auto* main_screen = new QWidget(screens_);
    build_main_screen(main_screen);
    // Added first, so it is index 0, and the Settings frame is index 1. render(),
    // open_settings_page() and close_settings() switch screens by these numbers.
    screens_->addWidget(main_screen);
    screens_->addWidget(build_settings_frame());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screens_);

    redraw_.setSingleShot(true);
    // Zero means "as soon as the event loop is free": state changes made in one handler are all in
    // place before the drawing starts.
    redraw_.setInterval(0);
    connect(&redraw_, &QTimer::timeout, this, &RootView::render);
    ticker_.setInterval(std::chrono::seconds(1));
    // The count of seconds goes to the state, which decides whether anything on screen depends on
    // it; a tick that changes nothing costs no redraw.
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (model::state::tick_redraws(state_, ++ticks_)) {
            redraw();
        }
    });
    ticker_.start();
    leave_timer_.setSingleShot(true);
    // One timer serves all pending leaves. It is set for the next moment due, so after each expiry
    // it has to be armed again for whatever is still waiting.
    connect(&leave_timer_, &QTimer::timeout, this, [this] {
        if (model::state::expire(state_, options_.clock())) {
            redraw();
        }
        arm_leave_timer();
    });
    slide_frames_.setInterval(frame_ms);
    connect(&slide_frames_, &QTimer::timeout, this, &RootView::redraw);
    width_save_.setSingleShot(true);
    width_save_.setInterval(options_.width_save_delay);
    delete_disarm_.setSingleShot(true);
    delete_disarm_.setInterval(options_.delete_disarm_after);
    // The second click on Delete doesn't stop this timer in its handler, so it can fire when no
    // question is open any more; the check makes that a no-op.
    connect(&delete_disarm_, &QTimer::timeout, this, [this] {
        if (state_.confirm_delete) {
            model::state::acted(state_);
            redraw();
        }
    });
    connect(&width_save_, &QTimer::timeout, this, [this] {
        // A failed save is reported by the preferences' own update; the width is stored again next drag.
        (void)prefs_->update(prefs::changes::sidebar_width(state_.sidebar_width));
    });
    connect_pieces();
    build_setup();

    // Made after the widgets and their connections because apply_event() goes straight to `pane_`
    // and to the timers set up above.
    pump_ = new link::FeedPump(
        state_.server, api::token(), [this](api::Event event) { apply_event(event); },
        {.first_delay = options_.feed_first_retry, .longest_delay = options_.feed_longest_retry}, this);
    // Drawn directly, without waiting for the event loop, so the view has its content when the
    // constructor returns. Code outside can't have connected to drawn() yet and won't hear of this
    // first one.
    render();
}

// The field is taken out while `pane_` and the other members still exist; the remaining child
// widgets are deleted only afterwards, by the QWidget destructor.
RootView::~RootView() {
    drop_rename_field();
}

// The preferences are read again on each call, so a changed address counts from the next request
// on. The lambda holds `this`, so a link must not be called after the view is gone; the ones made
// here go to widgets inside the view.
link::ServerLink RootView::server_link() {
    return {[this] { return prefs::server_url(prefs_->get()); }};
}

void RootView::build_main_screen(QWidget* screen) {
    split_ = new QSplitter(Qt::Horizontal, screen);
    split_->setObjectName(QStringLiteral("layout"));
    // A drag can't squeeze the sidebar down to nothing; hiding it goes through toggle_sidebar(),
    // which also records it in the state.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    sidebar_pane_ = new sidebar::SidebarClip(split_);
    sidebar_ = new sidebar::SidebarView(model::sidebar::Animations::Clock::now, sidebar_pane_);
    sidebar_pane_->hold(sidebar_);
    const link::ServerLink server = server_link();
    pane_ =
        new thread::ConversationPane(server, look::status_palette(options_.theme()), options_.where, split_);
    picker_ = agents::AgentPicker::compact(server, {.reload = options_.picker_reload}, pane_);
    pane_->composer().set_picker(picker_);
    build_review_area(split_);
    // The order fixes the indexes: the sidebar is 0, the conversation area 1. The stretch factors,
    // `handle(1)` and `setSizes` in lay_out(), and `sizes.front()` in width_dragged() all count on
    // it.
    split_->addWidget(sidebar_pane_);
    split_->addWidget(review_);
    // Only the conversation area stretches: when the window grows by 200 px, the sidebar keeps its
    // width and the conversation gets the 200.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    auto* layout = new QHBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split_);

    // Laid over the window, clear of the sidebar's name and the window's own buttons.
    toggle_ = new QToolButton(screen);
    toggle_->setObjectName(QStringLiteral("sidebar-toggle"));
    toggle_->setAutoRaise(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    // Centred in the title row: were the row 40 px high, the 28 px button would sit at (40 - 28) /
    // 2 = 6 px from the top.
    toggle_->setGeometry(toggle_left, (look::title_row_px() - 28) / 2, 28, 28);
    toggle_->raise();
}

// Makes just the frame and its header. The screen itself is added to this column by
// make_settings_screen() and so lands below the header; deleting it leaves the header in place.
QWidget* RootView::build_settings_frame() {
    settings_frame_ = new QWidget(screens_);
    settings_frame_->setObjectName(QStringLiteral("settings-frame"));
    auto* column = new QVBoxLayout(settings_frame_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Always there, so that the window takes it as a title bar from the start.
    auto* title_bar = new QWidget(settings_frame_);
    title_bar->setObjectName(QStringLiteral("settings-header"));
    new pieces::TitleRowHeight(title_bar, pieces::TitleRowHeight::Fixed);
    auto* row = new QHBoxLayout(title_bar);
    row->setContentsMargins(84, 0, 12, 0);
    auto* title = new QLabel(QStringLiteral("Settings"), title_bar);
    title->setObjectName(QStringLiteral("settings-title"));
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    row->addWidget(title);
    row->addStretch(1);
    auto* close_button = new QPushButton(QStringLiteral("\u2715"), title_bar);
    close_button->setObjectName(QStringLiteral("close-settings"));
    close_button->setAccessibleName(QStringLiteral("Close settings"));
    close_button->setFlat(true);
    close_button->setCursor(Qt::PointingHandCursor);
    // A direct connection is enough here: the button belongs to the frame, which outlives the
    // screen that close_settings() deletes.
    connect(close_button, &QPushButton::clicked, this, &RootView::close_settings);
    row->addWidget(close_button);
    column->addWidget(title_bar);
    return settings_frame_;
}

void RootView::make_settings_screen(int page) {
    // The address of the theme is kept, not its contents; changeEvent() and remake_settings()
    // compare addresses to tell whether the screen is out of date. Set it together with each new
    // screen, or the screen would be remade needlessly or not at all.
    settings_theme_ = &options_.theme();
    settings_ = new settings::SettingsScreen({.prefs = prefs_,
                                              .server = server_link(),
                                              .theme = options_.theme,
                                              .agent = options_.agent,
                                              .login_item = options_.login_item,
                                              .login_host = options_.login_host,
                                              .location = options_.location_status,
                                              .set_location = options_.set_location,
                                              .open_login_items = options_.open_login_items,
                                              .timings = {.picker_reload = options_.picker_reload},
                                              .licences_page = {},
                                              .diagnostics_page = [this]() -> settings::TakeOverPage* {
                                                  return new settings::DiagnosticsPage(
                                                      settings::DiagnosticsSources::system(prefs_->get()),
                                                      look::status_palette(options_.theme()));
                                              }},
                                             page, settings_frame_);
    // Queued: the screen asks from inside one of its own actions, and closing it drops it.
    connect(settings_, &settings::SettingsScreen::close_requested, this, &RootView::close_settings,
            Qt::QueuedConnection);
    connect(settings_, &settings::SettingsScreen::setup_requested, this, &RootView::show_setup,
            Qt::QueuedConnection);
    settings_frame_->layout()->addWidget(settings_);
}

void RootView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new theme comes with a new application palette and style sheet, which the view hears of as its own
    // palette and style changing. The Settings screen's texts and frames took the theme's colours when they
    // were made, so it is made again, once the choice that changed the theme is over: that choice may be one
    // of its own selects.
    const bool restyled = event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange;
    if (restyled && settings_ && &options_.theme() != settings_theme_) {
        QTimer::singleShot(0, this, &RootView::remake_settings);
    }
}

// Both a palette and a style change can queue a call for the same theme switch. The first one
// makes the new screen and updates `settings_theme_`, so the second finds equal addresses and
// returns; a screen closed in the meantime ends here too.
void RootView::remake_settings() {
    if (!settings_ || &options_.theme() == settings_theme_) {
        return;
    }
    // Page and focus must be read before the delete. The focused widget is remembered by its
    // object name, since the widget itself dies with the old screen and only its counterpart in
    // the new one can take the focus.
    const int page = settings_->shown_page();
    const QWidget* focused = QApplication::focusWidget();
    const QString focus =
        focused != nullptr && settings_->isAncestorOf(focused) ? focused->objectName() : QString();
    delete settings_.data();
    make_settings_screen(page);
    if (auto* again = focus.isEmpty() ? nullptr : settings_->findChild<QWidget*>(focus)) {
        again->setFocus(Qt::OtherFocusReason);
    } else {
        settings_->take_focus();
    }
}

// Gives -1 while Settings is closed, so a caller can tell that apart from page 0.
int RootView::settings_page() const {
    return settings_ ? settings_->page() : -1;
}

// Joins the widgets' signals to the state. It dereferences the pieces made by build_main_screen()
// and so must run after it. Most handlers follow one pattern: change `state_`, then redraw().
void RootView::connect_pieces() {
    connect(toggle_, &QToolButton::clicked, this, &RootView::toggle_sidebar);
    connect(sidebar_, &sidebar::SidebarView::new_thread, this, &RootView::start_new_thread);
    connect(sidebar_, &sidebar::SidebarView::open_settings, this, &RootView::open_settings);
    connect(sidebar_, &sidebar::SidebarView::switch_archived, this, [this] {
        model::state::switch_archived(state_);
        redraw();
    });
    connect(sidebar_, &sidebar::SidebarView::row_clicked, this, &RootView::select_row);
    connect(sidebar_, &sidebar::SidebarView::menu_requested, this, &RootView::row_menu);
    connect(split_, &QSplitter::splitterMoved, this, &RootView::width_dragged);
    thread::TurnList& turns = pane_->turns().list();
    connect(&turns, &thread::TurnList::draft_requested, this,
            [this](const QString& id, bool send) { draft(id.toStdString(), send); });
    // The signal says "retry" where waiting() takes "cancel", hence the negation: retry true
    // becomes cancel false.
    connect(&turns, &thread::TurnList::waiting_requested, this,
            [this](const QString& id, bool retry) { waiting(id.toStdString(), !retry); });
    connect(&turns, &thread::TurnList::connect_agent_requested, this,
            [this] { open_settings_page(connectors_page); });
    thread::Composer& composer = pane_->composer();
    connect(&composer, &thread::Composer::thread_opened, this, [this](const QString& id) {
        model::state::select(state_, id.toStdString());
        redraw();
    });
    connect(&composer, &thread::Composer::send_finished, this, [this] {
        // A send clears the last failure, or is the last failure itself.
        const auto shown = pane_->composer().error();
        state_.error = shown ? std::optional(shown->toStdString()) : std::nullopt;
        // A counter rather than a flag: render() scrolls when it differs from the last value it
        // handled, so two sends before one redraw scroll once and none is lost.
        ++state_.scroll_to_end;
        redraw();
    });
    connect(pane_, &thread::ConversationPane::try_again, this, [this] {
        state_.reconnecting = true;
        pump_->reconnect_now();
        redraw();
    });
    connect(pane_, &thread::ConversationPane::title_double_clicked, this,
            [this](const QString& id) { start_rename(id.toStdString()); });
    connect(pane_, &thread::ConversationPane::handoff_clicked, this,
            [this](const QString& id) { open_handoff(id.toStdString()); });
    // The same button starts and ends the edit: pressed for the thread being renamed it stores the
    // title, for another thread it starts a rename there. With no rename open, the empty optional
    // equals no id.
    connect(pane_, &thread::ConversationPane::rename_clicked, this, [this](const QString& id) {
        if (state_.rename == id.toStdString()) {
            finish_rename(true);
        } else {
            start_rename(id.toStdString());
        }
    });
    connect(
        pane_, &thread::ConversationPane::archive_clicked, this, [this](const QString& id, bool archived) {
            act(id.toStdString(), archived ? model::state::Action::Restore : model::state::Action::Archive);
        });
    // Deleting takes two clicks on the same thread. The first stores its id and starts the disarm
    // timer; the second finds the id equal and deletes. A click for a different thread only moves
    // the question to that thread.
    connect(pane_, &thread::ConversationPane::delete_clicked, this, [this](const QString& id) {
        if (state_.confirm_delete == id.toStdString()) {
            act(id.toStdString(), model::state::Action::Delete);
            return;
        }
        state_.confirm_delete = id.toStdString();
        delete_disarm_.start();
        redraw();
    });
}

// Takes one feed event into the state, then does what the state can't do itself: drop a deleted
// thread's drawer, tell the turn list about a changed capture and send the unread marks. The state
// goes first because the later steps rely on its result.
void RootView::apply_event(const api::Event& event) {
    const model::state::Applied applied = model::state::apply(state_, event, options_.clock());
    if (const auto* changed = std::get_if<api::Event::ConversationChange>(&event.value);
        changed && changed->change.deleted) {
        forget_handoff(changed->change.id);
    }
    if (const auto* changed = std::get_if<api::Event::Capture>(&event.value)) {
        pane_->turns().list().capture_updated(look::qs(changed->capture.id));
    }
    for (const auto& marking : applied.unread) {
        send_read(marking, false);
    }
    // An event may add, move or remove a pending leave, so the timer is worked out afresh after
    // each one.
    arm_leave_timer();
    redraw();
}

void RootView::arm_leave_timer() {
    const auto due = model::state::next_leave(state_);
    if (!due) {
        leave_timer_.stop();
        return;
    }
    // Rounded up, so that the timer doesn't fire before the moment is reached: 1200.4 ms left
    // waits 1201 ms. A moment already past gives a negative wait, which becomes 0 and fires on the
    // next pass of the event loop.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - options_.clock());
    leave_timer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void RootView::redraw() {
    // A running timer is left alone, so the redraw already asked for covers this call as well.
    if (!redraw_.isActive()) {
        redraw_.start();
    }
}

// Brings the widgets in line with `state_`. It normally runs from the redraw timer; only the
// constructor and start_rename() call it directly. With Settings open, the main screen's widgets
// are left as they were, and the redraw asked for by close_settings() catches them up.
void RootView::render() {
    hide_leaving_drawer();
    const model::state::Due due = model::state::sync(state_);
    if (due.read) {
        send_read(*due.read, true);
    }
    screens_->setCurrentIndex(state_.settings_open ? 1 : 0);
    if (!state_.settings_open) {
        const look::Theme& theme = options_.theme();
        const model::look::Palette palette = look::status_palette(theme);
        const float fraction = model::state::sidebar_fraction(state_, options_.clock());
        lay_out(fraction);
        sidebar_->show_state(state_, palette, theme, pieces::window_now());
        thread::TurnList& turns = pane_->turns().list();
        turns.set_activity(state_.activity);
        turns.set_live(state_.status.state == model::state::Connection::State::Live);
        // A selected id whose thread the state doesn't hold counts as no open thread, so the
        // composer and the picker never point at a thread that isn't there.
        const auto open = state_.open_thread() != nullptr ? state_.selected : std::nullopt;
        pane_->composer().set_thread(open);
        picker_->set_scope(open);
        // The pane's header moves along with the sidebar: halfway through the slide of a 260 px
        // sidebar, 0.5 * 260 = 130 goes into the inset.
        const float inset = model::state::header_inset(fraction * state_.sidebar_width);
        pane_->show_state(state_, palette, inset);
        show_handoff(palette);
        if (model::setup::on_screen(state_)) {
            show_setup_card(palette, inset);
        }
        // Done last, once the turns are up to date, so the end scrolled to is the new one. While
        // Settings is open `scrolled_` isn't touched, and the scroll waits for the main screen.
        if (state_.scroll_to_end != scrolled_) {
            scrolled_ = state_.scroll_to_end;
            pane_->turns().scroll_to_end();
        }
    }
    emit drawn();
}

// Places the sidebar for one of three cases: hidden at 0, sliding between 0 and 1, at rest from 1
// on. `fraction` is how much of the sidebar shows.
void RootView::lay_out(float fraction) {
    // The label follows the state the toggle has chosen, not the slide's progress, so in mid-slide
    // it already names what the next click does.
    const bool hidden = state_.sidebar_hidden;
    const QString label = hidden ? QStringLiteral("Show sidebar") : QStringLiteral("Hide sidebar");
    toggle_->setAccessibleName(label);
    toggle_->setToolTip(label + QStringLiteral(" (Ctrl+B)"));
    const look::Theme& theme = options_.theme();
    const QColor muted = look::mark_qcolor(look::status_palette(theme), model::look::Field::muted);
    toggle_->setIcon(QIcon(look::tinted_icon("panel-left", muted, 16, devicePixelRatioF())));
    toggle_->raise();
    if (state_.sidebar_since) {
        // Starting a running timer begins its wait again, so the next frame is due 16 ms after
        // this layout. The first layout without a slide stops the frames.
        slide_frames_.start();
    } else {
        slide_frames_.stop();
    }
    const int width = static_cast<int>(state_.sidebar_width);
    if (fraction <= 0.0F) {
        sidebar_pane_->hide();
        // Cleared while hidden or sliding, so that the sizes are set once when the sidebar next
        // comes to rest.
        split_placed_ = false;
        return;
    }
    sidebar_pane_->show();
    if (fraction < 1.0F) {
        // Handle 1 is the one between the sidebar and the conversation area. It is off during a
        // slide, as a drag would fight the widths the slide sets.
        split_->handle(1)->setEnabled(false);
        sidebar_pane_->slide(static_cast<int>(model::state::sidebar_pane(state_, fraction)), width);
        split_placed_ = false;
        return;
    }
    split_->handle(1)->setEnabled(true);
    sidebar_pane_->rest(static_cast<int>(model::state::narrowest_sidebar),
                        static_cast<int>(model::state::widest_sidebar));
    // Sizes are set only on the first layout at rest. Setting them on each redraw would pull the
    // handle back from where the user is dragging it.
    if (!split_placed_) {
        split_placed_ = true;
        const int pane = static_cast<int>(model::state::sidebar_pane(state_, 1.0F));
        // The conversation gets what the sidebar leaves: with a split of 1000 px and a pane of
        // 260, the sizes are 260 and 740. In a split narrower than the pane the rest would be
        // negative, so it is held at 1.
        split_->setSizes({pane, std::max(split_->width() - pane, 1)});
    }
}

void RootView::width_dragged() {
    const QList<int> sizes = split_->sizes();
    // A sidebar without width isn't a dragged width; taking it would replace the stored width with
    // the narrowest one.
    if (sizes.isEmpty() || sizes.front() <= 0) {
        return;
    }
    const float width = model::state::clamp_sidebar(static_cast<float>(sizes.front()));
    state_.panel_width = width;
    state_.sidebar_width = width;
    // Stored once the drag is over: each store makes the background agent read the preferences again.
    width_save_.start();
}

void RootView::select_row(const QString& id) {
    // An open rename is stored before the selection moves, while the thread it belongs to is still
    // the one shown.
    finish_rename(true);
    model::state::select(state_, id.toStdString());
    redraw();
}

void RootView::row_menu(const QString& id, const QPoint& global) {
    const std::string thread_id = id.toStdString();
    const api::Conversation* thread = state_.thread(thread_id);
    // The row can belong to a thread the state no longer holds; there is nothing to act on then,
    // and no menu opens.
    if (thread == nullptr) {
        return;
    }
    const bool archived = thread->archived;
    const QColor muted = look::mark_qcolor(look::status_palette(options_.theme()), model::look::Field::muted);
    const auto icon = [&](std::string_view name) {
        return QIcon(look::tinted_icon(name, muted, 16, devicePixelRatioF()));
    };
    // Each entry ends in a request to the server, which can't be made while it is away.
    const bool live = state_.status.state == model::state::Connection::State::Live;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("row-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once and the entries run later, so they carry copies of the id and the
    // archived flag, never the `thread` pointer, which a feed event could leave dangling in the
    // meantime.
    const QPointer<RootView> view(this);
    menu->addAction(icon("pencil"), QStringLiteral("Rename\u2026"), menu,
                    [view, thread_id] {
                        if (view) {
                            view->start_rename(thread_id);
                        }
                    })
        ->setObjectName(QStringLiteral("menu-rename"));
    menu->addAction(icon(archived ? "archive-restore" : "archive"),
                    archived ? QStringLiteral("Restore") : QStringLiteral("Archive"), menu,
                    [view, thread_id, archived] {
                        if (view) {
                            view->act(thread_id, archived ? model::state::Action::Restore
                                                          : model::state::Action::Archive);
                        }
                    })
        ->setObjectName(QStringLiteral("menu-archive"));
    menu->addSeparator();
    // Deletes nothing yet: it puts the thread into the same armed state as the first click on the
    // pane's Delete, with the same time limit, and the pane's second click does the deleting.
    menu->addAction(icon("trash"), QStringLiteral("Delete\u2026"), menu,
                    [view, thread_id] {
                        if (view) {
                            model::state::arm_delete(view->state_, thread_id);
                            view->delete_disarm_.start();
                            view->redraw();
                        }
                    })
        ->setObjectName(QStringLiteral("menu-delete"));
    for (QAction* entry : menu->actions()) {
        entry->setEnabled(live);
    }
    menu->popup(global);
}

// Settings and an open rename are ended first, so that the title is stored for the old thread.
// State and composer each keep their own idea of the open thread, and both have to be told.
void RootView::start_new_thread() {
    close_settings();
    finish_rename(true);
    model::state::start_new_thread(state_);
    pane_->composer().start_new_thread();
    redraw();
}

void RootView::open_settings() {
    // Opened again, it stays on the page it shows.
    if (!settings_) {
        open_settings_page(settings::SettingsScreen::appearance);
    }
}

void RootView::open_settings_page(int page) {
    // An open screen only turns to the page; making a second one would lose what the first holds.
    if (settings_) {
        settings_->show_page(page);
        return;
    }
    focus_before_settings_ = QApplication::focusWidget();
    state_.settings_open = true;
    make_settings_screen(page);
    // render() would switch the screen too, but only on the next pass; a screen still hidden can't
    // take the focus asked for on the following line.
    screens_->setCurrentIndex(1);
    settings_->take_focus();
    redraw();
}

// Does nothing unless Settings is open, so start_new_thread() and show_setup() can call it without
// asking first.
void RootView::close_settings() {
    if (!state_.settings_open) {
        return;
    }
    state_.settings_open = false;
    screens_->setCurrentIndex(0);
    // Its tasks and requests go with it, now: an answer still on its way finds no screen to come back to.
    delete settings_.data();
    if (QPointer<QWidget> back = focus_before_settings_; back && isAncestorOf(back)) {
        back->setFocus();
    }
    focus_before_settings_ = nullptr;
    // Where new threads go may have changed there.
    load_agent_settings();
    picker_->load();
    redraw();
}

void RootView::show_setup() {
    close_settings();
    finish_rename(true);
    model::state::show_setup(state_);
    redraw();
}

void RootView::toggle_sidebar() {
    std::optional<float> panel;
    // Pressed in mid-slide, the pane is visible at part of its width, and that width goes to the
    // state with the new direction. An invisible pane has no width to give.
    if (sidebar_pane_->isVisible()) {
        panel = static_cast<float>(sidebar_pane_->width());
    }
    model::state::toggle_sidebar(state_, options_.clock(), panel);
    split_placed_ = false;
    redraw();
    // A failed save undoes the change in the preferences; the sidebar still follows the user's key.
    (void)prefs_->update(prefs::changes::sidebar(state_.sidebar_hidden, state_.sidebar_width));
}

void RootView::start_rename(const std::string& thread_id) {
    // The state answers with the title to edit, or with nothing when the thread can't be renamed;
    // any field already open then stays as it is.
    const std::optional<std::string> shown = model::state::start_rename(state_, thread_id);
    if (!shown) {
        return;
    }
    // The field being replaced would commit as it loses the focus to the new one: it goes quietly first.
    drop_rename_field();
    rename_field_ = new QLineEdit(look::qs(*shown));
    rename_field_->setObjectName(QStringLiteral("rename-field"));
    rename_field_->setPlaceholderText(QStringLiteral("Thread title"));
    rename_field_->setAccessibleName(QStringLiteral("Thread title"));
    connect(rename_field_, &QLineEdit::returnPressed, this, [this] { finish_rename(true); });
    rename_field_->installEventFilter(this);
    pane_->set_rename_field(rename_field_);
    // Drawn at once so that the new field has its place in the header before it takes the focus; a
    // queued redraw would come too late.
    render();
    rename_field_->setFocus();
    rename_field_->selectAll();
}

void RootView::drop_rename_field() {
    if (rename_field_ == nullptr) {
        return;
    }
    // The member is cleared before the field is touched. Hiding a focused field makes it lose the
    // focus, and eventFilter() must not take that for the user leaving it and commit.
    QLineEdit* field = std::exchange(rename_field_, nullptr);
    field->removeEventFilter(this);
    field->disconnect(this);
    pane_->set_rename_field(nullptr);
    field->hide();
    // Out of the window's tree at once: only the new field is found by its name.
    field->setParent(nullptr);
    // Deleted later because this can run inside the field's own event or signal, such as the Enter
    // key or the loss of focus, which still uses the object after returning.
    field->deleteLater();
}

void RootView::finish_rename(bool commit) {
    if (!state_.rename) {
        return;
    }
    // The text has to be read before the field goes. The state then decides whether there is
    // anything to send; an empty answer means no request, as after Escape.
    const std::string typed = rename_field_ != nullptr ? rename_field_->text().toStdString() : std::string();
    drop_rename_field();
    const std::optional<model::state::RenameSent> sent = model::state::finish_rename(state_, commit, typed);
    redraw();
    if (!sent) {
        return;
    }
    // Both callbacks hold their own copy of `sent`, since the state may have moved on to another
    // rename by the time the answer comes. A failure is handed back to the state together with the
    // title it concerned.
    request(
        [sent = *sent](const std::string& base) {
            return api::rename_conversation(base, api::token(), sent.thread_id, sent.title);
        },
        [this, sent = *sent](const std::string& failure) {
            model::state::rename_failed(state_, sent, failure);
        });
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rename_field_) {
        // A menu opening over the field keeps it: the focus comes back when the menu closes.
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
            finish_rename(true);
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Escape drops the edit and the key stops here, so nothing else in the window, nor the
            // field just removed, acts on it.
            finish_rename(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace varnel_desktop::view::shell
