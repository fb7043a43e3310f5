#pragma once
// The main window as the rest of the app reaches it: opened at its saved frame, found again through a weak
// handle (nothing clears it when the window closes), and the three entry points that show something in the
// open window or open one first.

#include "prefs/global.hpp"
#include "view/shell/actions.hpp"
#include "view/shell/main_window.hpp"

#include <QPointer>
#include <chrono>
#include <functional>

namespace varnel_desktop::view::shell {

class MainWindowHandle {
public:
    MainWindowHandle(prefs::Global& prefs, const Actions& actions, std::chrono::milliseconds save_delay,
                     RootOptions root);

    // Opens a new main window at the saved frame and brings it to the front; nullptr when it can't.
    MainWindow* open_main_window();
    // The window last opened while it exists.
    MainWindow* main() const { return main_.data(); }

    void new_thread();
    void open_settings();
    void show_setup();

private:
    void on_root(const std::function<void(RootView&)>& operation);

    prefs::Global* prefs_;
    const Actions* actions_;
    std::chrono::milliseconds save_delay_;
    RootOptions root_;
    QPointer<MainWindow> main_;
};

void bring_to_front(QWidget& window);

} // namespace varnel_desktop::view::shell
