/*
 * Chooses a contrasting ring colour and keeps a click-through child of the window laid over
 * whichever widget has the focus. A focus change reaches follow(), which moves the event filters
 * from the old target's chain of parents to the new one's. Both follow() and the filtered events
 * end in place(), which hides the ring or fits it to the target, and paintEvent() then draws it in
 * the colour asked for at that moment.
 */
#include "view/pieces/focus_ring.hpp"

#include "view/look/appearance.hpp"
#include "view/model/look/focus_ring.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <vector>

namespace varnel_desktop::view::pieces {

namespace {

constexpr qreal ring_width = 2;
constexpr qreal ring_radius = 6;

} // namespace

QColor focus_colour(const QColor& accent, std::initializer_list<QColor> backgrounds) {
    const auto rgba = [](const QColor& c) {
        return model::look::Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                 static_cast<std::uint8_t>(c.blue()), 255};
    };
    std::vector<model::look::Rgba> under;
    for (const QColor& background : backgrounds) {
        // A background with alpha 0 shows nothing, so its channels must not sway the choice. One
        // with any other alpha counts as opaque, since rgba() writes 255.
        if (background.alpha() > 0) {
            under.push_back(rgba(background));
        }
    }
    const model::look::Rgba ring = model::look::focus_ring_colour(rgba(accent), under);
    return {ring.red, ring.green, ring.blue};
}

QColor focus_colour(const look::Theme& theme) {
    // What focusable widgets stand on: the pane, the sidebar, cards, the menu bar and an open row.
    const auto c = [&](std::string_view key) { return look::colour_of(theme, key); };
    return focus_colour(c("ring"), {c("background"), c("sidebar.background"), c("secondary.background"),
                                    c("title_bar.background"), c("sidebar.accent.background")});
}

FocusRing::FocusRing(QWidget& window, std::function<QColor()> colour)
    : QWidget(&window), window_(&window), colour_(std::move(colour)) {
    setObjectName(QStringLiteral("focus-ring"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) { follow(now); });
}

void FocusRing::follow(QWidget* now) {
    // A null `now` (no widget has the focus), another window's widget or an item view leaves no
    // target, and place() then hides the ring.
    const bool ours = now != nullptr && now != this && now->window() == window_ &&
                      qobject_cast<QAbstractItemView*>(now) == nullptr;
    if (target_ != now) {
        // The old chain is released while target_ still names it. Parents shared by both chains
        // lose the filter here and get it back once target_ is the new widget; the other order
        // would leave them unwatched.
        watch(target_, false);
        target_ = ours ? now : nullptr;
        watch(target_, true);
        if (target_ != nullptr) {
            connect(target_, &QObject::destroyed, this, &QWidget::hide, Qt::UniqueConnection);
        }
    }
    place();
}

// The ring moves with its widget and with every widget around it (a scrolled pane moves its content).
void FocusRing::watch(QWidget* widget, bool on) {
    // Stops below the window: the ring is its child and moves along with it.
    for (QWidget* at = widget; at != nullptr && at != window_; at = at->parentWidget()) {
        if (on) {
            at->installEventFilter(this);
        } else {
            at->removeEventFilter(this);
        }
    }
}

bool FocusRing::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        place();
        break;
    default:
        break;
    }
    // Only listens: returning true would keep the event from the widget it was meant for.
    return false;
}

void FocusRing::place() {
    QWidget* target = target_.data();
    if (target == nullptr || !target->isVisible()) {
        hide();
        return;
    }
    const QRect at(target->mapTo(window_, QPoint(0, 0)), target->size());
    // Only where the widget shows: a pane scrolled over part of it cuts the ring too.
    const QRegion shown = target->visibleRegion();
    setGeometry(at);
    // The region is in the target's coordinates, and fits unshifted because the ring has the same
    // origin and size.
    setMask(shown.isEmpty() ? QRegion(rect()) : shown);
    raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_(), ring_width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half its width is kept free on each side: a 100 by 30 ring
    // draws its path from (1, 1) at 98 by 28, and the stroke isn't clipped.
    const qreal inset = ring_width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), ring_radius, ring_radius);
}

} // namespace varnel_desktop::view::pieces
