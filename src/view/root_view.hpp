#pragma once
// The main window's content, drawn from the root view's state (model/varnel.hpp): the sidebar beside the
// open thread in a resizable split, the sidebar toggle over both, and the Settings screen in place of both.
// The server's event feed changes the state (feed_pump.hpp); every change asks for one coalesced redraw,
// which takes the drawing's steps (render_steps.hpp) and brings the widgets in line, keyed by thread and
// capture ids. Requests to the server run in the background and come back to this view while it lives.
//
// Usage:
//     auto* root = new RootView(prefs, {.theme = [&] -> const Theme& { return look.active(); }}, window);
//     root->toggle_sidebar();

#include "prefs/global.hpp"
#include "prefs/location.hpp"
#include "records/server_records.hpp"
#include "view/model/thread_state.hpp"
#include "view/model/varnel.hpp"
#include "view/theme.hpp"

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

class QLineEdit;
class QSplitter;
class QStackedWidget;
class QToolButton;

namespace varnel_desktop::api {
struct Event;
}

namespace varnel_desktop::view {

class ConversationPane;
class FeedPump;
class SidebarClip;
class SidebarView;

struct RootOptions {
    // The theme the window is drawn in now.
    std::function<const Theme&()> theme;
    // The moments of the leave delay and the sidebar's slide.
    std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
    // Where the computer is when a message is sent; none when location sharing gives no place.
    std::function<std::optional<location::Location>()> where = [] { return std::nullopt; };
    // How long the split's width waits after the last drag before it is stored.
    std::chrono::milliseconds width_save_delay{500};
};

class RootView final : public QWidget {
    Q_OBJECT

public:
    RootView(prefs::Global& prefs, RootOptions options, QWidget* parent = nullptr);
    ~RootView() override;

    const Varnel& state() const { return state_; }

    void start_new_thread();
    void open_settings();
    void close_settings();
    void show_setup();
    // Shows or hides the sidebar, sliding, and stores that (and its width) in the preferences.
    void toggle_sidebar();

    // Renaming in place: the title becomes a field; Enter or leaving it stores, Escape drops it.
    void start_rename(const std::string& thread_id);
    void finish_rename(bool commit);

    // The thread and capture actions: one request each; a failure shows its "Couldn't …" line. (The turns
    // answer approvals themselves.)
    void act(const std::string& thread_id, threads::Action action);
    void draft(const std::string& capture_id, bool keep);
    void waiting(const std::string& capture_id, bool cancel);

    // Asks for one redraw once the current event is handled.
    void redraw();

signals:
    // A redraw has brought the widgets in line with the state.
    void drawn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_main_screen(QWidget* screen);
    QWidget* build_settings_screen();
    void connect_pieces();
    void apply_event(const api::Event& event);
    void render();
    void lay_out(float fraction);
    void row_menu(const QString& id, const QPoint& global);
    void select_row(const QString& id);
    void drop_rename_field();
    void arm_leave_timer();
    void width_dragged();

    // Requests (root_requests.cpp).
    void send_read(const unread::Marking& marking, bool read);
    void request(std::function<std::expected<void, std::string>(const std::string& base)> call,
                 std::function<void(const std::string& failure)> failed);

    prefs::Global* prefs_;
    RootOptions options_;
    Varnel state_;
    FeedPump* pump_ = nullptr;
    QStackedWidget* screens_ = nullptr;
    QSplitter* split_ = nullptr;
    SidebarClip* sidebar_pane_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    ConversationPane* pane_ = nullptr;
    QToolButton* toggle_ = nullptr;
    QWidget* settings_ = nullptr;
    QWidget* focus_before_settings_ = nullptr;
    QLineEdit* rename_field_ = nullptr;
    QTimer redraw_;
    QTimer ticker_;
    QTimer leave_timer_;
    QTimer slide_frames_;
    QTimer width_save_;
    unsigned long long ticks_ = 0;
    unsigned long long scrolled_ = 0;
    bool split_placed_ = false;
};

} // namespace varnel_desktop::view
