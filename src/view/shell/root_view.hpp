#pragma once
// The main window's content, drawn from the root view's state (model/state/varnel.hpp): the sidebar beside
// the open thread in a resizable split, the sidebar toggle over both, and the Settings screen in place of
// both. The server's event feed changes the state (link/feed_pump.hpp); every change asks for one coalesced
// redraw, which takes the drawing's steps (model/state/render_steps.hpp) and brings the widgets in line,
// keyed by thread and capture ids. Requests to the server run in the background and come back to this view
// while it lives.
//
// Usage:
//     auto* root = new RootView(prefs, {.theme = [&] -> const Theme& { return look.active(); }}, window);
//     root->toggle_sidebar();

#include "api/server_records.hpp"
#include "prefs/global.hpp"
#include "prefs/location.hpp"
#include "prefs/login_item.hpp"
#include "view/link/server_link.hpp"
#include "view/look/theme.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/state/thread_state.hpp"
#include "view/model/state/varnel.hpp"
#include "view/setup/setup_watch.hpp"

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <string>

class QLineEdit;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace varnel_desktop::api {
struct Event;
}

namespace varnel_desktop::view::agents {
class AgentPicker;
} // namespace varnel_desktop::view::agents

namespace varnel_desktop::view::handoff {
class ReviewDrawer;
class ReviewLayout;
} // namespace varnel_desktop::view::handoff

namespace varnel_desktop::view::link {
class AgentLink;
class FeedPump;
} // namespace varnel_desktop::view::link

namespace varnel_desktop::view::settings {
class SettingsScreen;
} // namespace varnel_desktop::view::settings

namespace varnel_desktop::view::setup {
class LoginItemGlobal;
} // namespace varnel_desktop::view::setup

namespace varnel_desktop::view::sidebar {
class SidebarClip;
class SidebarView;
} // namespace varnel_desktop::view::sidebar

namespace varnel_desktop::view::thread {
class ConversationPane;
} // namespace varnel_desktop::view::thread

namespace varnel_desktop::view::shell {

struct RootOptions {
    // The theme the window is drawn in now.
    std::function<const look::Theme&()> theme;
    // The moments of the leave delay and the sidebar's slide.
    std::function<model::state::Instant()> clock = [] { return std::chrono::steady_clock::now(); };
    // Where the computer is when a message is sent; none when location sharing gives no place.
    std::function<std::optional<prefs::location::Location>()> where = [] { return std::nullopt; };
    // How long the split's width waits after the last drag before it is stored.
    std::chrono::milliseconds width_save_delay{500};
    // How long "Delete for good?" waits for its second click before it is Delete again.
    std::chrono::milliseconds delete_disarm_after{5000};
    // The agent's mirrored state and its changes; none without the agent client.
    link::AgentLink* agent = nullptr;
    // The login item's last known status; none where nothing keeps it.
    setup::LoginItemGlobal* login_item = nullptr;
    // What the login item's status is worked out from; none where there is no login item to ask.
    std::optional<prefs::login_item::Host> login_host{};
    // Opens an address in the browser.
    std::function<void(const QUrl&)> open_url{};
    // Shows where the session's startup programs are kept; none where there is no such place.
    std::function<void()> open_login_items{};
    // Switches location sharing on or off; none where nothing shares the location.
    std::function<void(bool)> set_location{};
    // The location sharing's status, which Settings shows; none where nothing shares the location.
    std::function<prefs::location::Status()> location_status{};
    // The setup card's status watch; its waits are the toolkit's timers unless told otherwise.
    setup::WatchTimings watch{};
    // The feed's waits between attempts to reach the server: the first, and the longest as they double.
    std::chrono::milliseconds feed_first_retry{1000};
    std::chrono::milliseconds feed_longest_retry{10000};
    // How often where captures of new threads go is asked again.
    std::chrono::milliseconds agent_settings_reload{20000};
    // How often the composer's agent picker loads the open thread's choice again.
    std::chrono::milliseconds picker_reload{20000};
};

class RootView final : public QWidget {
    Q_OBJECT

public:
    RootView(prefs::Global& prefs, RootOptions options, QWidget* parent = nullptr);
    ~RootView() override;

    const model::state::Varnel& state() const { return state_; }
    // The composer's agent picker.
    agents::AgentPicker& picker() const { return *picker_; }

    void start_new_thread();
    void open_settings();
    void close_settings();
    void show_setup();
    // Settings on one of its pages (Appearance 0, Connectors 1, Secure Relay 2, Recordings 3, About 4).
    static constexpr int connectors_page = 1;
    static constexpr int secure_relay_page = 2;
    void open_settings_page(int page);
    // The page the Settings screen shows.
    int settings_page() const;
    // Shows or hides the sidebar, sliding, and stores that (and its width) in the preferences.
    void toggle_sidebar();

    // Opens the thread's review drawer beside (or below) it: the drawer it had, loading its draft again, or a
    // new one.
    void open_handoff(const std::string& thread_id);
    // The review drawer of the thread, whether shown or not; none before its first opening.
    [[nodiscard]] handoff::ReviewDrawer* handoff_drawer(const std::string& thread_id) const;

    // Renaming in place: the title becomes a field; Enter or leaving it stores, Escape drops it.
    void start_rename(const std::string& thread_id);
    void finish_rename(bool commit);

    // The thread and capture actions: one request each; a failure shows its "Couldn't …" line. (The turns
    // answer approvals themselves.)
    void act(const std::string& thread_id, model::state::Action action);
    void draft(const std::string& capture_id, bool keep);
    void waiting(const std::string& capture_id, bool cancel);

    // Asks for one redraw once the current event is handled.
    void redraw();

signals:
    // A redraw has brought the widgets in line with the state.
    void drawn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The local server as the preferences name it when a request starts.
    [[nodiscard]] link::ServerLink server_link();
    void build_main_screen(QWidget* screen);
    QWidget* build_settings_frame();
    void make_settings_screen(int page);
    // The Settings screen made again in the colours of the theme now shown.
    void remake_settings();
    void connect_pieces();
    void apply_event(const api::Event& event);
    void render();
    void lay_out(float fraction);
    void row_menu(const QString& id, const QPoint& global);
    void select_row(const QString& id);
    void drop_rename_field();
    void arm_leave_timer();
    void width_dragged();

    // The setup card (root_view_setup.cpp).
    void build_setup();
    void show_setup_card(const model::look::Palette& palette, float inset);
    model::setup::Inputs setup_inputs() const;
    void close_setup();
    void choose_crash_reports(bool automatic);
    void open_account_page(const QString& page);
    void load_agent_settings();
    void store_watch_answer(setup::WatchAnswer answer);
    void close_setup_itself();
    void explain_login_item();

    // The review drawers (root_view_handoff.cpp).
    void build_review_area(QWidget* parent);
    void close_handoff();
    // Drops a deleted thread's drawer (the state has forgotten it is open already).
    void forget_handoff(const std::string& thread_id);
    // Before the state follows the selection: a drawer about to close hides its connection form.
    void hide_leaving_drawer();
    void show_handoff(const model::look::Palette& palette);

    // Requests (root_view_requests.cpp).
    void send_read(const model::sidebar::Marking& marking, bool read);
    void request(std::function<std::expected<void, std::string>(const std::string& base)> call,
                 std::function<void(const std::string& failure)> failed);

    prefs::Global* prefs_;
    RootOptions options_;
    model::state::Varnel state_;
    link::FeedPump* pump_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    QSplitter* split_ = nullptr;
    sidebar::SidebarClip* sidebar_pane_ = nullptr;
    sidebar::SidebarView* sidebar_ = nullptr;
    thread::ConversationPane* pane_ = nullptr;
    // The conversation area: the pane, and with it the open thread's review drawer.
    handoff::ReviewLayout* review_ = nullptr;
    // One drawer per thread whose drawer was opened, kept (hidden) until the thread is deleted.
    std::map<std::string, handoff::ReviewDrawer*, std::less<>> handoffs_;
    agents::AgentPicker* picker_ = nullptr;
    QToolButton* toggle_ = nullptr;
    // The Settings header, and under it the screen while it is open.
    QWidget* settings_frame_ = nullptr;
    QPointer<settings::SettingsScreen> settings_;
    // The theme the Settings screen was made in.
    const look::Theme* settings_theme_ = nullptr;
    QWidget* focus_before_settings_ = nullptr;
    QLineEdit* rename_field_ = nullptr;
    QTimer redraw_;
    QTimer ticker_;
    QTimer leave_timer_;
    QTimer slide_frames_;
    QTimer delete_disarm_;
    QTimer width_save_;
    setup::SetupWatch* watch_ = nullptr;
    QTimer agent_settings_reload_;
    bool self_close_due_ = false;
    bool explain_due_ = false;
    unsigned long long ticks_ = 0;
    unsigned long long scrolled_ = 0;
    bool split_placed_ = false;
};

} // namespace varnel_desktop::view::shell
