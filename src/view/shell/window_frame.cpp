/*
 * Takes the system's frame off a main window and stands in for it with a margin that resizes and a
 * strip of three buttons. The margin keeps children off the window's edge, so mouse events there
 * reach the window, where an event filter turns the position into edges. The edges then pick a
 * cursor on a move, or go to the resize callback on a left press. The buttons work apart from this
 * and call the window through a guarded pointer.
 */
#include "view/shell/window_frame.hpp"

#include "view/look/chrome.hpp"
#include "view/model/shell/resize_edges.hpp"
#include "view/pieces/title_bar.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QWindow>

namespace varnel_desktop::view::shell {

namespace {

Qt::Edges qt_edges(const model::shell::Edges& edges) {
    Qt::Edges out;
    out.setFlag(Qt::LeftEdge, edges.left);
    out.setFlag(Qt::TopEdge, edges.top);
    out.setFlag(Qt::RightEdge, edges.right);
    out.setFlag(Qt::BottomEdge, edges.bottom);
    return out;
}

// Expects at least one edge to be set, which the caller checks with any(); with none it would fall
// through to the vertical cursor. Corners come first, since left with top would otherwise count as
// plain left.
Qt::CursorShape cursor_for(const model::shell::Edges& edges) {
    if ((edges.left && edges.top) || (edges.right && edges.bottom)) {
        return Qt::SizeFDiagCursor;
    }
    if ((edges.right && edges.top) || (edges.left && edges.bottom)) {
        return Qt::SizeBDiagCursor;
    }
    return edges.left || edges.right ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// Sees only what reaches the window itself: the band is the window's own margin, where no child lies.
class EdgeFilter final : public QObject {
public:
    EdgeFilter(QMainWindow& window, Resizer resize)
        : QObject(&window), window_(window), resize_(std::move(resize)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_) {
            return false;
        }
        // Once the pointer is outside, no further move arrives to put the cursor back.
        if (event->type() == QEvent::Leave) {
            window_.unsetCursor();
            return false;
        }
        if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress) {
            return false;
        }
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        const QPoint at = mouse.position().toPoint();
        // A maximized window gets no edges, so a move below restores the plain cursor and a press
        // passes through.
        const model::shell::Edges edges =
            window_.isMaximized()
                ? model::shell::Edges{}
                : model::shell::edges_at(window_.width(), window_.height(), at.x(), at.y(), resize_band);
        if (event->type() == QEvent::MouseMove) {
            edges.any() ? window_.setCursor(cursor_for(edges)) : window_.unsetCursor();
            return false;
        }
        if (mouse.button() != Qt::LeftButton || !edges.any()) {
            return false;
        }
        resize_(qt_edges(edges));
        // The press is consumed here, so the window does not handle it as well; moves return false
        // and stay visible to it.
        return true;
    }

private:
    QMainWindow& window_;
    Resizer resize_;
};

QToolButton* window_button(QWidget& parent, const char* name, const char* icon, const QString& label) {
    auto* button = new QToolButton(&parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setAccessibleName(label);
    button->setToolTip(label);
    const QColor colour = parent.palette().color(QPalette::WindowText);
    button->setIcon(QIcon(look::tinted_icon(icon, colour, 14, parent.devicePixelRatioF())));
    pieces::no_drag(*button);
    return button;
}

} // namespace

void make_frameless(QMainWindow& window, Resizer resize) {
    if (!resize) {
        // The callback may outlive the window, hence the guarded pointer. A window has no handle
        // until its native window exists, and until then a press starts nothing.
        resize = [w = QPointer<QMainWindow>(&window)](Qt::Edges edges) {
            if (w && w->windowHandle()) {
                w->windowHandle()->startSystemResize(edges);
            }
        };
    }
    // Changing a window flag hides a window that is already visible, so this belongs before the
    // first show.
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.setContentsMargins(resize_band, resize_band, resize_band, resize_band);
    // Without tracking, moves arrive only while a button is held and the cursor would not change
    // on hovering.
    window.setMouseTracking(true);
    // The filter is the window's child and dies with it, which keeps its reference to the window
    // valid.
    window.installEventFilter(new EdgeFilter(window, std::move(resize)));
}

QWidget* window_buttons(QWidget& window) {
    // Made without a parent: the caller owns the strip until a layout or parent takes it.
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("window-buttons"));
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QPointer<QWidget> target(&window);
    auto* minimize = window_button(*strip, "window-minimize", "minus", QStringLiteral("Minimize"));
    QObject::connect(minimize, &QToolButton::clicked, strip, [target] {
        if (target) {
            target->showMinimized();
        }
    });
    auto* zoom = window_button(*strip, "window-zoom", "square", QStringLiteral("Maximize"));
    QObject::connect(zoom, &QToolButton::clicked, strip, [target] {
        if (target) {
            // The state is read at the click, so the button also restores a window that was
            // maximized in another way.
            target->isMaximized() ? target->showNormal() : target->showMaximized();
        }
    });
    auto* close = window_button(*strip, "window-close", "x", QStringLiteral("Close Window"));
    QObject::connect(close, &QToolButton::clicked, strip, [target] {
        if (target) {
            target->close();
        }
    });
    for (QWidget* button : {minimize, zoom, close}) {
        layout->addWidget(button);
    }
    return strip;
}

} // namespace varnel_desktop::view::shell
