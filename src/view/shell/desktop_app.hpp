#pragma once
// The desktop app's start-up and its application-wide handlers. `start` runs once, on the UI thread, in
// this order: the Fusion style, the theme families, the preferences, the appearance, location sharing, the
// restore after a full quit, the move from earlier identifiers, the login item brought in line with
// `start_at_login`, the agent client, the actions with their keys and menus, and the main window.
//
// Usage:
//     shell::DesktopApp app(std::move(options));
//     if (auto started = app.start(); !started) { … started.error() is "open window" … }

#include "prefs/global.hpp"
#include "prefs/location.hpp"
#include "prefs/login_item.hpp"
#include "view/link/agent_link.hpp"
#include "view/look/qt_look.hpp"
#include "view/look/theme_registry.hpp"
#include "view/setup/login_item_global.hpp"
#include "view/shell/actions.hpp"
#include "view/shell/main_window_handle.hpp"

#include <QObject>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varnel_desktop::view::shell {

struct AppOptions {
    // Where the preferences are read and saved; none when there is no home folder.
    std::optional<std::filesystem::path> prefs_file;
    link::AgentLink* agent = nullptr;
    std::function<prefs::login_item::Status(const prefs::Prefs&)> reconcile_login_item;
    // What the window's setup card works the login item's status out from; none without a login item.
    std::optional<prefs::login_item::Host> login_host;
    // Shows the session's startup programs (the setup card's "Open Login Items").
    std::function<void()> open_login_items;
    std::function<void(bool)> set_location;
    // The location sharing's status, for Settings.
    std::function<prefs::location::Status()> location_status;
    // Where the computer is now, when the preferences share it; none otherwise.
    std::function<std::optional<prefs::location::Location>(const prefs::Prefs&)> where;
    // Loads the server job again when the last run ended with a full quit.
    std::function<void()> restore;
    // The move from earlier identifiers.
    std::function<void()> migrate;
    // The desktop's own light or dark mode.
    std::function<prefs::Mode()> system_mode;
    // Ends the application's event loop.
    std::function<void()> quit;
    std::chrono::milliseconds frame_save_delay{500};
};

class DesktopApp {
public:
    explicit DesktopApp(AppOptions options);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // The start-up; fails only when no main window could be opened ("open window").
    [[nodiscard]] std::expected<void, std::string> start();
    // The user asked for the running app again: a main window when none is open.
    void reopen();

    const look::ThemeRegistry& themes() const { return registry_; }
    const look::QtLook& look() const { return look_; }
    prefs::Global& prefs() { return *prefs_; }
    std::optional<prefs::login_item::Status> login_item() const { return login_item_.get(); }
    const Actions& actions() const { return *actions_; }
    MainWindowHandle& window_handle() { return *window_handle_; }

private:
    void bind_app_actions();
    void bind_window_actions();
    void quit_completely();
    void say_agent_still_runs(const std::string& why);

    AppOptions options_;
    look::ThemeRegistry registry_;
    look::QtLook look_;
    std::unique_ptr<prefs::Global> prefs_;
    setup::LoginItemGlobal login_item_;
    // Owns the actions and the background work of a full quit.
    std::unique_ptr<QObject> owner_;
    Actions* actions_;
    std::unique_ptr<MainWindowHandle> window_handle_;
    bool quitting_completely_ = false;
};

// The operation runs on the active window once the current event is handled, if that window still exists;
// with no active window, nothing.
void on_active_window(std::function<void(QWidget&)> operation);

} // namespace varnel_desktop::view::shell
