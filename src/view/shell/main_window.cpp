#include "view/shell/main_window.hpp"

#include "view/model/shell/placement.hpp"
#include "view/pieces/focus_ring.hpp"
#include "view/pieces/title_bar.hpp"
#include "view/shell/menus.hpp"
#include "view/shell/tab_order.hpp"
#include "view/shell/window_frame.hpp"

#include <QMenuBar>
#include <QScreen>

namespace varnel_desktop::view::shell {

std::optional<std::string> screen_id(const QScreen& screen) {
    return model::shell::display_id(screen.manufacturer().toStdString(), screen.model().toStdString(),
                                    screen.serialNumber().toStdString(), screen.name().toStdString());
}

MainWindow::MainWindow(prefs::Global& prefs, const Actions& actions, std::chrono::milliseconds save_delay,
                       RootOptions root, QWidget* parent)
    : QMainWindow(parent), prefs_(&prefs) {
    // Before any child: a change of the window's flags re-parents the window, which styles every child
    // again and lays each out anew.
    make_frameless(*this);
    root_ = new RootView(prefs, root, this);
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Varnel"));
    setMinimumSize(static_cast<int>(model::shell::min_width), static_cast<int>(model::shell::min_height));
    setAttribute(Qt::WA_DeleteOnClose);
    menuBar()->setObjectName(QStringLiteral("menu-bar"));
    fill_menu_bar(*menuBar(), actions);
    setCentralWidget(root_);
    draw_own_frame();
    new pieces::FocusRing(*this, [theme = root.theme] { return pieces::focus_colour(theme()); });
    save_timer_.setSingleShot(true);
    save_timer_.setInterval(save_delay);
    connect(&save_timer_, &QTimer::timeout, this, [this] {
        // A failed save is reported by the preferences' own update path; the frame is tried again next move.
        (void)prefs_->save_window(saved_window());
    });
}

// The window system's frame is off: the menu bar carries the window's buttons, and the header strips of
// the sidebar, the open thread, a new thread, the setup card and Settings move and zoom the window.
void MainWindow::draw_own_frame() {
    menuBar()->setCornerWidget(window_buttons(*this), Qt::TopRightCorner);
    const auto mover = pieces::system_mover(*this);
    for (const char* name : title_strips) {
        if (auto* strip = root_->findChild<QWidget*>(QString::fromLatin1(name))) {
            pieces::make_title_bar(*strip, mover);
        }
    }
}

prefs::SavedWindow MainWindow::saved_window() const {
    const QRect frame = geometry();
    prefs::SavedWindow saved{static_cast<float>(frame.x()), static_cast<float>(frame.y()),
                             static_cast<float>(frame.width()), static_cast<float>(frame.height()),
                             std::nullopt};
    if (const QScreen* on = screen()) {
        const QPoint origin = on->geometry().topLeft();
        saved.x -= static_cast<float>(origin.x());
        saved.y -= static_cast<float>(origin.y());
        saved.display = screen_id(*on);
    }
    return saved;
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    frame_changed();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    frame_changed();
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    if (!painted_) {
        painted_ = true;
        emit first_painted();
    }
}

bool MainWindow::focusNextPrevChild(bool next) {
    return focus_next_stop(*this, next);
}

void MainWindow::frame_changed() {
    if (!isVisible() || (placed_ && geometry() == *placed_)) {
        return;
    }
    placed_.reset();
    save_timer_.start();
}

} // namespace varnel_desktop::view::shell
