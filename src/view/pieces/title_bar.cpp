/*
 * Makes a plain widget act as a window's title bar by filtering its mouse events. The filter feeds
 * left presses, moves and releases to a TitleDrag, whose answers decide when the WindowMover zooms
 * or moves the window. Widgets inside the strip opt out through dynamic properties, which are read
 * at each press, so they can be marked before or after the strip is made a title bar.
 */
#include "view/pieces/title_bar.hpp"

#include "view/model/shell/title_drag.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace varnel_desktop::view::pieces {

namespace {

constexpr const char* no_drag_property = "varnelNoDrag";
constexpr const char* title_property = "varnelTitleText";

class SystemMover final : public WindowMover {
public:
    explicit SystemMover(QWidget& window) : window_(&window) {}

    void start_move() override {
        // windowHandle() is null until the widget has a native window of its own.
        if (window_ && window_->windowHandle()) {
            window_->windowHandle()->startSystemMove();
        }
    }

    void zoom() override {
        if (window_) {
            window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
        }
    }

private:
    // Clears itself when the widget is destroyed, so a mover shared by several strips may outlive
    // the window.
    QPointer<QWidget> window_;
};

// Whether the widget under `position` (in the strip's coordinates), or anything between it and the strip,
// carries `property`.
bool under_pointer_has(const QWidget& strip, const QPoint& position, const char* property) {
    // childAt() gives the innermost child, or null over bare strip. Climbing from there lets a
    // mark on a container cover what it holds; the strip's own property isn't looked at.
    for (const QWidget* w = strip.childAt(position); w && w != &strip; w = w->parentWidget()) {
        if (w->property(property).toBool()) {
            return true;
        }
    }
    return false;
}

class TitleBarFilter final : public QObject {
public:
    TitleBarFilter(QWidget& strip, std::shared_ptr<WindowMover> mover)
        : QObject(&strip), strip_(strip), mover_(std::move(mover)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &strip_) {
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return pressed(static_cast<QMouseEvent&>(*event), event->type() == QEvent::MouseButtonDblClick);
        case QEvent::MouseMove:
            return moved(static_cast<QMouseEvent&>(*event));
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                drag_.release();
            }
            return false;
        default:
            return false;
        }
    }

private:
    bool pressed(QMouseEvent& event, bool second_press) {
        if (event.button() != Qt::LeftButton) {
            return false;
        }
        const QPoint at = event.position().toPoint();
        // A double press on the title is left to the title, while its first press still goes on to
        // the drag.
        if (under_pointer_has(strip_, at, no_drag_property) ||
            (second_press && under_pointer_has(strip_, at, title_property))) {
            return false;
        }
        // Taking the press keeps the moves that follow coming to the strip.
        event.accept();
        if (drag_.press(second_press ? 2 : 1) == model::shell::TitleDrag::Press::Zoom) {
            mover_->zoom();
        }
        return true;
    }

    bool moved(QMouseEvent& event) {
        if (drag_.move(event.buttons().testFlag(Qt::LeftButton))) {
            mover_->start_move();
            return true;
        }
        return false;
    }

    QWidget& strip_;
    std::shared_ptr<WindowMover> mover_;
    model::shell::TitleDrag drag_;
};

} // namespace

std::shared_ptr<WindowMover> system_mover(QWidget& window) {
    return std::make_shared<SystemMover>(window);
}

void make_title_bar(QWidget& strip, std::shared_ptr<WindowMover> mover) {
    // The strip owns the filter, so the filter's reference to the strip stays valid for as long as
    // it receives events.
    strip.installEventFilter(new TitleBarFilter(strip, std::move(mover)));
}

void no_drag(QWidget& control) {
    control.setProperty(no_drag_property, true);
}

void title_text(QWidget& title) {
    title.setProperty(title_property, true);
}

} // namespace varnel_desktop::view::pieces
