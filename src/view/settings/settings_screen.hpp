#pragma once
// The Settings screen, drawn in the main window in place of the threads, under its header: the page list
// beside the pages (Appearance, Connectors, Secure Relay, Recordings, About), and in their place the licences
// or Diagnostics page while one has taken it over. While it is open it keeps its rows current: the login
// item's status every 3 s, the location every second, a pairing code's countdown every second, and the
// server's destinations asked once. Everything it starts ends with it; Escape asks to close it.
//
// Usage:
//     auto* screen = new SettingsScreen(context, SettingsScreen::secure_relay, root);
//     connect(screen, &SettingsScreen::close_requested, root, [root] { root->close_settings(); });

#include "relay/command.hpp"
#include "view/settings/connectors_page.hpp"
#include "view/settings/settings_context.hpp"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

class QStackedWidget;

namespace varnel_desktop::view::settings {

class PageList;
class SecureRelayPage;
class TakeOverPage;

class SettingsScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr int appearance = 0;
    static constexpr int connectors = 1;
    static constexpr int secure_relay = 2;
    static constexpr int recordings = 3;
    static constexpr int about = 4;

    SettingsScreen(SettingsContext context, int page, QWidget* parent = nullptr);

    // The page it was opened at, and the page it shows now.
    int page() const { return page_; }
    int shown_page() const;
    // Shows `page` as though it had been chosen in the list.
    void show_page(int page);
    // The keyboard focus to the list's chosen entry, where Up and Down move between the pages.
    void take_focus();

    // The licences page, or the Diagnostics page, takes the screen over until it goes back; the licences
    // come first when both are there.
    enum class TakeOver { licences, diagnostics };
    void take_over(TakeOver which, TakeOverPage* page);
    // The About page's "View": a new licences page, every package closed.
    void open_licences();

    // Asks for one redraw once the current event is handled.
    void redraw();

signals:
    void close_requested();
    // A redraw has brought the rows in line with the preferences and the agent's state.
    void drawn();

private:
    void start_tasks();
    void load_destinations();
    void count_licences();
    void check_login_item();
    void check_location();
    void commit_token(const QString& text);
    void remove_pressed(const QString& device_id);
    void send(const relay::Command& command);
    void escape();
    void leave_take_over(TakeOver which);
    void render();

    SettingsContext context_;
    int page_ = 0;
    Destinations destinations_;
    std::optional<std::string> confirm_remove_;
    std::optional<prefs::location::Status> location_;
    QPointer<TakeOverPage> licences_;
    QPointer<TakeOverPage> diagnostics_;
    QStackedWidget* body_ = nullptr;
    QWidget* pages_screen_ = nullptr;
    PageList* list_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    ConnectorsPage* connectors_ = nullptr;
    SecureRelayPage* relay_ = nullptr;
    QTimer redraw_;
    QTimer login_item_timer_;
    QTimer location_timer_;
    QTimer countdown_timer_;
    bool checking_login_item_ = false;
};

} // namespace varnel_desktop::view::settings
