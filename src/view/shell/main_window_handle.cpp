/*
 * Opens the main window at its saved or fallback frame and sends requests to whichever window is
 * open. Frames are stored relative to a screen, so the helpers here turn screens into relative
 * areas and the chosen place back into global coordinates, the reverse of
 * MainWindow::saved_window. main_ empties itself when the window is deleted, which is how on_root
 * tells reuse from opening.
 */
#include "view/shell/main_window_handle.hpp"

#include "view/model/shell/placement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <vector>

namespace varnel_desktop::view::shell {

namespace {

model::shell::Display display_of(const QScreen& screen) {
    const QRect whole = screen.geometry();
    // Made relative to the screen's own corner: a screen at (1920, 0) whose usable part starts at
    // (1920, 40) gives (0, 40).
    const QRect usable = screen.availableGeometry().translated(-whole.topLeft());
    return {screen_id(screen), static_cast<float>(whole.width()), static_cast<float>(whole.height()),
            model::shell::Area{static_cast<float>(usable.x()), static_cast<float>(usable.y()),
                               static_cast<float>(usable.width()), static_cast<float>(usable.height())}};
}

// The frame to open at, in global coordinates.
QRect opening_geometry(const std::optional<prefs::SavedWindow>& saved) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<model::shell::Display> displays;
    displays.reserve(static_cast<std::size_t>(screens.size()));
    // Same order as screens, because the placement names its display by index into this list.
    for (const QScreen* screen : screens) {
        displays.push_back(display_of(*screen));
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    const model::shell::Display main =
        primary != nullptr
            ? display_of(*primary)
            : model::shell::Display{std::nullopt, model::shell::default_width, model::shell::default_height};
    const model::shell::Placement place = model::shell::restored_frame(saved, displays, main);
    // With no display chosen the primary screen is used, and with no primary the origin is (0, 0).
    // A place of (100, 50) on a screen at (1920, 0) opens at (2020, 50).
    QScreen* on = place.display ? screens.at(static_cast<qsizetype>(*place.display)) : primary;
    const QPoint origin = on != nullptr ? on->geometry().topLeft() : QPoint();
    return {origin.x() + static_cast<int>(place.x), origin.y() + static_cast<int>(place.y),
            static_cast<int>(place.width), static_cast<int>(place.height)};
}

} // namespace

void bring_to_front(QWidget& window) {
    // Raising alone doesn't restore a minimised window.
    if (window.isMinimized()) {
        window.showNormal();
    }
    window.raise();
    window.activateWindow();
}

MainWindowHandle::MainWindowHandle(prefs::Global& prefs, const Actions& actions,
                                   std::chrono::milliseconds save_delay, RootOptions root)
    : prefs_(&prefs), actions_(&actions), save_delay_(save_delay), root_(std::move(root)) {}

MainWindow* MainWindowHandle::open_main_window() {
    // Has no parent and deletes itself on close; main_ only watches it.
    auto* window = new MainWindow(*prefs_, *actions_, save_delay_, root_);
    const QRect frame = opening_geometry(prefs_->get().window);
    window->setGeometry(frame);
    // Has to come before show(): once visible, a move or resize event with exactly this frame is
    // then not saved as the user's.
    window->placed_at(frame);
    window->show();
    bring_to_front(*window);
    main_ = window;
    return window;
}

// An open window is changed first and then brought forward; a new one is already in front when the
// operation runs.
void MainWindowHandle::on_root(const std::function<void(RootView&)>& operation) {
    if (MainWindow* window = main_.data()) {
        operation(*window->root());
        bring_to_front(*window);
        return;
    }
    if (MainWindow* opened = open_main_window()) {
        operation(*opened->root());
    }
}

void MainWindowHandle::new_thread() {
    on_root([](RootView& root) { root.start_new_thread(); });
}

void MainWindowHandle::open_settings() {
    on_root([](RootView& root) { root.open_settings(); });
}

void MainWindowHandle::show_setup() {
    on_root([](RootView& root) { root.show_setup(); });
}

} // namespace varnel_desktop::view::shell
