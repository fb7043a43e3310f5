#pragma once
// The one main window: title "Varnel", at least 620 × 400, the menu bar of the registry's actions and the
// root view, with the keyboard focus ringed in the theme's accent wherever it is. Its frame is saved,
// relative to the screen it is on and with that screen's id, a moment after the user last moved or resized
// it.

#include "prefs/global.hpp"
#include "view/shell/actions.hpp"
#include "view/shell/root_view.hpp"

#include <QMainWindow>
#include <QRect>
#include <QTimer>
#include <array>
#include <chrono>
#include <optional>
#include <string>

class QScreen;

namespace varnel_desktop::view::shell {

// The id of the screen the frame names (see model/shell/placement.hpp).
std::optional<std::string> screen_id(const QScreen& screen);

// The header strips that act as the window's title bar, by object name.
inline constexpr std::array title_strips = {"sidebar-header", "conversation-header", "new-thread-header",
                                            "setup-header", "settings-header"};

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(prefs::Global& prefs, const Actions& actions, std::chrono::milliseconds save_delay,
               RootOptions root, QWidget* parent = nullptr);

    RootView* root() const { return root_; }
    // The frame as it is now, relative to the screen the window is on.
    prefs::SavedWindow saved_window() const;
    // Where the window was put when it opened: not a move of the user's, so not saved.
    void placed_at(const QRect& geometry) { placed_ = geometry; }
    // Whether the window has been drawn on screen once.
    bool painted() const { return painted_; }

signals:
    void first_painted();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Tab and Shift+Tab go through the window as it is laid out (see tab_order.hpp).
    bool focusNextPrevChild(bool next) override;

private:
    void frame_changed();
    void draw_own_frame();

    prefs::Global* prefs_;
    RootView* root_ = nullptr;
    QTimer save_timer_;
    std::optional<QRect> placed_;
    bool painted_ = false;
};

} // namespace varnel_desktop::view::shell
