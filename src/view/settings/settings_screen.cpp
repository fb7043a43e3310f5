/*
 * Builds the Settings screen and keeps its pages in line with the preferences, the agent's relay
 * state, the login item and the location. Signals from the pages become preference changes or
 * agent commands in connect_pages; a change then calls redraw, which queues one render, and render
 * reads the current values afresh and hands them to the pages. The login item's status and the
 * destinations request are worked out through link::in_background, so the screen stays responsive
 * while they run. A page that takes the screen over covers the ordinary pages for as long as
 * licences_ or diagnostics_ points to it.
 */
#include "view/settings/settings_screen.hpp"

#include "api/route_call.hpp"
#include "licences/licences.hpp"
#include "prefs/changes.hpp"
#include "view/link/agent_link.hpp"
#include "view/link/background.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/look/theme.hpp"
#include "view/settings/about_page.hpp"
#include "view/settings/account_flow.hpp"
#include "view/settings/appearance_page.hpp"
#include "view/settings/licences_page.hpp"
#include "view/settings/page_list.hpp"
#include "view/settings/recordings_page.hpp"
#include "view/settings/secure_relay_page.hpp"
#include "view/settings/take_over_page.hpp"
#include "view/setup/login_item_global.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <chrono>

namespace varnel_desktop::view::settings {

namespace {

constexpr int page_list_width = 200;
// Passed as max_body of the destinations request: 1 << 20 is 1,048,576.
constexpr std::size_t destinations_limit = 1 << 20;

// The order is shared with the constants appearance to about (0 to 4) and with the addWidget calls
// in the constructor, since the list's index is used directly as the stack's index. A page added
// or moved in one place has to be added or moved in all three.
const QStringList page_titles{QStringLiteral("Appearance"), QStringLiteral("Connectors"),
                              QStringLiteral("Secure Relay"), QStringLiteral("Recordings"),
                              QStringLiteral("About")};

// A system clock set before 1970 gives a negative count, and the cast to unsigned would turn -1
// into 18446744073709551615; the clamp makes it 0 instead.
std::uint64_t unix_ms_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 0));
}

using DestinationsAnswer =
    std::expected<std::shared_ptr<const std::vector<model::settings::Destination>>, std::string>;

// GET /destinations, on a background thread.
[[nodiscard]] DestinationsAnswer fetch_destinations(const std::string& base, const api::Token& token) {
    // Three kinds of failure end as the same error string: no answer at all, a status of 400 or
    // above, and a body that can't be read as destinations. A status such as 204 is not stopped
    // here and goes on to the reader.
    const auto answer =
        api::route::send(base, token, {.path = "/destinations", .max_body = destinations_limit});
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    if (answer->status >= 400) {
        return std::unexpected(api::status_failure(answer->status).text);
    }
    auto read = model::settings::read_destinations(answer->body);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // Shared and const, so copies of the answer point to one list instead of duplicating it.
    return std::make_shared<const std::vector<model::settings::Destination>>(std::move(*read));
}

// The two pairing states that need a redraw at each tick of the countdown timer; in other states a
// tick leaves the screen alone.
bool counting_down(const relay::Pairing& pairing) {
    return std::holds_alternative<relay::Pairing::ShowCode>(pairing.value) ||
           std::holds_alternative<relay::Pairing::Exchanging>(pairing.value);
}

} // namespace

// The order of the steps matters: the pages are built before connect_pages uses them, and the
// redraw timer is wired before anything can ask for a redraw. The context has to carry the
// preferences and the theme, which are used here unchecked, while the agent and the login item may
// be null.
SettingsScreen::SettingsScreen(SettingsContext context, int page, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), page_(page) {
    setObjectName(QStringLiteral("settings"));
    setAccessibleName(QStringLiteral("Settings"));
    setProperty("page", page);
    setFocusPolicy(Qt::StrongFocus);
    const model::look::Palette palette = look::status_palette(context_.theme());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    body_ = new QStackedWidget(this);
    column->addWidget(body_, 1);

    pages_screen_ = new QWidget(body_);
    auto* across = new QHBoxLayout(pages_screen_);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(0);
    list_ = new PageList(page_titles, page, pages_screen_);
    list_->setFixedWidth(page_list_width);
    list_->setStyleSheet(
        QStringLiteral("#settings-pages { border-right: 1px solid %1; }"
                       "QPushButton[settings-page=\"true\"] { text-align: left; border: none;"
                       " background: transparent; padding: 6px 10px; outline: none; }"
                       "QPushButton[settings-page=\"true\"]:hover { background: %2; }"
                       "QPushButton[settings-page=\"true\"]:checked { background: %2;"
                       " font-weight: 600; }"
                       "QPushButton[settings-page=\"true\"]:focus { border: 1px solid %3; }")
            .arg(look::qcolor(palette, model::look::Field::border).name(QColor::HexArgb),
                 look::qcolor(palette, model::look::Field::secondary).name(QColor::HexArgb),
                 look::qcolor(palette.ring).name(QColor::HexArgb)));
    // Filled in before the About page is made, because this_build below is told whether a licences
    // page exists. The theme is read when the page is opened, not here, so a page opened later
    // takes the colours of that moment. Diagnostics has no such fallback.
    if (!context_.licences_page) {
        context_.licences_page = [this] {
            return new LicencesPage(licences::data(), look::status_palette(context_.theme()));
        };
    }
    pages_ = new QStackedWidget(pages_screen_);
    pages_->setObjectName(QStringLiteral("preferences"));
    // Made before the Secure Relay page, which is given this pointer.
    account_ = new AccountFlow(context_.prefs, this);
    appearance_ = new AppearancePage(*context_.prefs, palette, pages_);
    connectors_ = new ConnectorsPage(context_.prefs->get(), context_.server, context_.timings.picker_reload,
                                     palette, pages_);
    relay_ = new SecureRelayPage(context_.prefs->get(), account_, palette, pages_);
    about_ = new AboutPage(*context_.prefs,
                           this_build(bool(context_.licences_page), bool(context_.diagnostics_page)), palette,
                           pages_);
    pages_->addWidget(appearance_);
    pages_->addWidget(connectors_);
    pages_->addWidget(relay_);
    pages_->addWidget(new RecordingsPage(context_.server, context_.timings.recordings, palette, pages_));
    pages_->addWidget(about_);
    // An index outside the pages is brought to the nearest one: 7 opens About (4) and -1 opens
    // Appearance (0).
    pages_->setCurrentIndex(std::clamp(page, 0, about));
    across->addWidget(list_);
    across->addWidget(pages_, 1);
    body_->addWidget(pages_screen_);
    connect(list_, &PageList::chosen, pages_, &QStackedWidget::setCurrentIndex);
    connect_pages();

    // Escape closes Settings wherever in the window the focus is: the screen fills all of it but the menu
    // bar. A page that took the screen over is left first.
    auto* close = new QAction(this);
    close->setObjectName(QStringLiteral("settings::CloseSettings"));
    close->setShortcut(Qt::Key_Escape);
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &SettingsScreen::escape);
    addAction(close);

    // Single shot with a zero interval: the timer fires when control returns to the event loop, so
    // five changes made while handling one event lead to one render.
    redraw_.setSingleShot(true);
    redraw_.setInterval(0);
    connect(&redraw_, &QTimer::timeout, this, &SettingsScreen::render);
    // The globals' observers outlive the screen: each asks for a redraw only while it is there.
    const auto again = [screen = QPointer(this)] {
        if (screen) {
            screen->redraw();
        }
    };
    if (context_.agent != nullptr) {
        context_.agent->observe(again);
    }
    if (context_.login_item != nullptr) {
        context_.login_item->observe(again);
    }
    // Run before the first render, so that location_ already holds a status when the Connectors
    // page is first filled. The destinations come later and are shown by their own callback.
    start_tasks();
    load_destinations();
    render();
}

// Can differ from page(): choosing an entry in the list moves the stack, but page_ is set only by
// the constructor and show_page.
int SettingsScreen::shown_page() const {
    return pages_->currentIndex();
}

// Leaves the stack alone: it follows the list through the chosen signal connected in the
// constructor.
void SettingsScreen::show_page(int page) {
    page_ = page;
    setProperty("page", page);
    list_->choose(page);
}

void SettingsScreen::take_focus() {
    list_->focus_chosen();
}

// A request made while one is pending is dropped, not restarted, so a steady run of requests can't
// keep putting the render off.
void SettingsScreen::redraw() {
    if (!redraw_.isActive()) {
        redraw_.start();
    }
}

// Wires the timers, but starts those for the login item and the location only where the context
// has something to ask. Both are also asked once straight away, so the first values don't wait for
// a full interval.
void SettingsScreen::start_tasks() {
    // The timers are the screen's own: they stop with it.
    login_item_timer_.setInterval(context_.timings.login_item);
    connect(&login_item_timer_, &QTimer::timeout, this, &SettingsScreen::check_login_item);
    location_timer_.setInterval(context_.timings.location);
    connect(&location_timer_, &QTimer::timeout, this, &SettingsScreen::check_location);
    countdown_timer_.setInterval(context_.timings.countdown);
    // The countdown timer runs for as long as the screen is open, and the pairing state is looked
    // at on each tick. A pairing that starts later therefore needs nothing to start the timer.
    connect(&countdown_timer_, &QTimer::timeout, this, [this] {
        if (context_.agent != nullptr && counting_down(context_.agent->state().pairing)) {
            redraw();
        }
    });
    if (context_.login_item != nullptr) {
        check_login_item();
        login_item_timer_.start();
    }
    if (context_.location) {
        // Stored without a redraw, since the constructor renders right after this.
        location_ = context_.location();
        location_timer_.start();
    }
    countdown_timer_.start();
}

// Needs a login item in the context: the callback uses it unchecked, and start_tasks calls this
// and starts its timer only when there is one.
void SettingsScreen::check_login_item() {
    // A round still being worked out is not doubled by the next.
    if (checking_login_item_) {
        return;
    }
    checking_login_item_ = true;
    // The host is captured by value, so the work reads nothing from the screen while it runs.
    // Without a host the status is simply unavailable.
    link::in_background(
        this,
        [host = context_.login_host] {
            return host ? prefs::login_item::current(*host) : prefs::login_item::Status::unavailable;
        },
        [this](prefs::login_item::Status status) {
            // Cleared before the comparison, whatever the status is; if it stayed set, each later
            // tick would return early and the status would never be checked again.
            checking_login_item_ = false;
            // An unchanged status leaves the global, and so its observers, alone.
            if (context_.login_item->get() != status) {
                // No redraw is asked for here: the screen observes this global, and the observer
                // does it.
                context_.login_item->set(status);
            }
        });
}

// Runs on each tick and again right after the sharing switch is used. Only a status that differs
// from the stored one causes a redraw, so a steady status costs one comparison a second at the
// default interval.
void SettingsScreen::check_location() {
    if (!context_.location) {
        return;
    }
    const prefs::location::Status now = context_.location();
    if (now != location_) {
        location_ = now;
        redraw();
    }
}

// Called once, from the constructor. The base address and the token's source are captured by
// value, and the token itself is fetched inside the background work, just before the request.
void SettingsScreen::load_destinations() {
    link::in_background(
        this,
        [base = context_.server.base(), token = context_.server.token] {
            return fetch_destinations(base, token());
        },
        [this](DestinationsAnswer answer) {
            destinations_ = std::move(answer);
            // Goes straight to the Connectors page, because render doesn't pass destinations on.
            // The palette is read now, as the theme may have changed while the request ran.
            connectors_->show_destinations(destinations_, look::status_palette(context_.theme()));
        });
}

// Needs all the pages to exist. Handlers that only pass a value on go through change; those with
// extra steps, such as the token or the login item, have methods of their own.
void SettingsScreen::connect_pages() {
    connect(account_, &AccountFlow::changed, this, &SettingsScreen::redraw);
    connect(relay_, &SecureRelayPage::token_committed, this, &SettingsScreen::commit_token);
    connect(relay_, &SecureRelayPage::command, this, &SettingsScreen::send);
    connect(relay_, &SecureRelayPage::remove_pressed, this, &SettingsScreen::remove_pressed);
    connect(relay_, &SecureRelayPage::relay_enabled_changed, this,
            [this](bool on) { change(prefs::changes::relay_enabled(on)); });
    connect(relay_, &SecureRelayPage::relay_url_committed, this, [this](const QString& text) {
        // A commit of the address already stored is ignored, so leaving the field untouched causes
        // no save and no redraw. The server address below is treated in the same way.
        if (text.toStdString() != context_.prefs->get().relay_url) {
            change(prefs::changes::relay_url(text.toStdString()));
        }
    });
    connect(relay_, &SecureRelayPage::keep_awake_chosen, this,
            [this](const QString& value) { change(prefs::changes::keep_awake(value.toStdString())); });
    connect(relay_, &SecureRelayPage::share_usage_changed, this,
            [this](bool on) { change(prefs::changes::share_usage(on)); });
    connect(relay_, &SecureRelayPage::start_at_login_changed, this, &SettingsScreen::set_start_at_login);
    connect(relay_, &SecureRelayPage::open_login_items, this, [this] {
        if (context_.open_login_items) {
            context_.open_login_items();
        }
    });
    connect(connectors_, &ConnectorsPage::server_url_committed, this, [this](const QString& text) {
        if (text.toStdString() != context_.prefs->get().server_url) {
            change(prefs::changes::server_url(text.toStdString()));
        }
    });
    connect(connectors_, &ConnectorsPage::share_location_changed, this, &SettingsScreen::set_share_location);
    connect(appearance_, &AppearancePage::changed, this, &SettingsScreen::redraw);
    connect(about_, &AboutPage::changed, this, &SettingsScreen::redraw);
    connect(about_, &AboutPage::command, this, &SettingsScreen::send);
    connect(about_, &AboutPage::licences_requested, this, [this] { open_take_over(TakeOver::licences); });
    connect(about_, &AboutPage::diagnostics_requested, this,
            [this] { open_take_over(TakeOver::diagnostics); });
    connect(about_, &AboutPage::setup_requested, this, &SettingsScreen::setup_requested);
}

// The common path for a preference set from a row: store, apply the appearance, redraw. The redraw
// comes even after a failed save, which puts the row back to the stored value.
void SettingsScreen::change(prefs::Change change) {
    // A failed save is reported by the preferences' own update, and the row shows what the file holds.
    (void)context_.prefs->update(std::move(change));
    context_.prefs->apply_appearance();
    redraw();
}

void SettingsScreen::set_start_at_login(bool on) {
    if (!context_.login_host) {
        return;
    }
    // Saved here; registering asks the service manager, which is never waited for on this thread.
    if (auto saved = context_.prefs->update(prefs::changes::start_at_login(on)); !saved) {
        redraw();
        return;
    }
    context_.prefs->apply_appearance();
    link::in_background(
        this, [on, host = *context_.login_host] { return prefs::login_item::follow(on, host); },
        [this](prefs::login_item::Status status) {
            if (context_.login_item != nullptr && context_.login_item->get() != status) {
                context_.login_item->set(status);
            }
            // Asked for even when the status is unchanged, because then the global is not set and
            // its observers stay silent.
            redraw();
        });
}

void SettingsScreen::set_share_location(bool on) {
    // Stored first, so the switch shows the new value whatever the location service then says.
    change(prefs::changes::share_location(on));
    if (context_.set_location) {
        context_.set_location(on);
    }
    // Read at once instead of at the next tick, so a status that the switch has just altered shows
    // without delay.
    check_location();
}

void SettingsScreen::commit_token(const QString& text) {
    std::string token = text.toStdString();
    if (token == context_.prefs->get().relay_token) {
        return;
    }
    // A failed save is reported by the preferences' own update; the input keeps what was typed.
    (void)context_.prefs->update(prefs::changes::relay_token(std::move(token)));
    context_.prefs->apply_appearance();
    redraw();
}

// press_remove decides from confirm_remove_ and the pressed device whether this press removes it.
// Without an id nothing is sent. The redraw follows either way, as render passes confirm_remove_
// on to the page.
void SettingsScreen::remove_pressed(const QString& device_id) {
    if (const auto removed = model::settings::press_remove(confirm_remove_, device_id.toStdString())) {
        send({relay::Command::Remove{*removed}});
    }
    redraw();
}

void SettingsScreen::send(const relay::Command& command) {
    // Nothing changes here: the agent's next state shows what the command did.
    if (context_.agent != nullptr) {
        context_.agent->command(command);
    }
}

// Tests the pages in the same order as render, so Escape leaves the one that is showing. With both
// open, the first press leaves the licences, the second Diagnostics, and the third asks to close
// Settings.
void SettingsScreen::escape() {
    if (licences_) {
        leave_take_over(TakeOver::licences);
    } else if (diagnostics_) {
        leave_take_over(TakeOver::diagnostics);
    } else {
        emit close_requested();
    }
}

// A page of the same kind that is still open is deleted first, so there is at most one of each.
// The stack becomes the new page's parent and so owns it.
void SettingsScreen::take_over(TakeOver which, TakeOverPage* page) {
    QPointer<TakeOverPage>& slot = which == TakeOver::licences ? licences_ : diagnostics_;
    delete slot.data();
    slot = page;
    body_->addWidget(page);
    connect(page, &TakeOverPage::back, this, [this, which] { leave_take_over(which); });
    page->setFocus();
    render();
}

// Calls the maker at each opening, so a page never carries state over from the last time. An empty
// maker does nothing.
void SettingsScreen::open_take_over(TakeOver which) {
    const auto& make = which == TakeOver::licences ? context_.licences_page : context_.diagnostics_page;
    if (make) {
        take_over(which, make());
    }
}

void SettingsScreen::leave_take_over(TakeOver which) {
    QPointer<TakeOverPage>& slot = which == TakeOver::licences ? licences_ : diagnostics_;
    if (slot) {
        // Deferred because this can run inside the page's own back signal, where deleting the
        // sender at once would pull it away mid-call. The slot is cleared by hand, since it would
        // otherwise stay set until the deletion happens and render would show the page again.
        slot->deleteLater();
        slot = nullptr;
    }
    // Both are opened from the About page, and going back returns there.
    show_page(about);
    take_focus();
    render();
}

// Reads each value anew instead of tracking what changed, so it can be called at any time after
// construction. It picks the visible page first, then fills the ordinary pages even while they are
// covered, so they are current when the user comes back.
void SettingsScreen::render() {
    const model::look::Palette palette = look::status_palette(context_.theme());
    if (licences_) {
        body_->setCurrentWidget(licences_);
    } else if (diagnostics_) {
        body_->setCurrentWidget(diagnostics_);
    } else {
        body_->setCurrentWidget(pages_screen_);
    }
    // One copy of the state serves the Secure Relay and About pages, so both show the same moment.
    // Without an agent it is a default state.
    const relay::RelayState state = context_.agent != nullptr ? context_.agent->state() : relay::RelayState{};
    if (std::holds_alternative<relay::Status::Connected>(state.status.value)) {
        // Comes before account_->view() is read below, so the page gets the account's view as it
        // is after this call.
        account_->relay_connected();
    }
    relay_->show_state(
        {.relay = state,
         .prefs = context_.prefs->get(),
         .now_ms = unix_ms_now(),
         .confirm_remove = confirm_remove_,
         .account = account_->view(),
         .login_item = context_.login_item != nullptr ? context_.login_item->get() : std::nullopt},
        palette);
    // With no status to go by, location sharing is shown as off.
    connectors_->show_settings(context_.prefs->get(), location_.value_or(prefs::location::Off{}));
    appearance_->show_state(context_.prefs->get());
    about_->show_state(state.update, context_.prefs->get(), update_colours(context_.theme()));
    emit drawn();
}

} // namespace varnel_desktop::view::settings
