/*
 * Draws a two-state switch by hand on top of QAbstractButton, which supplies the checked state,
 * the clicks and the keyboard handling. The constructor takes four colours from the palette and
 * keeps them, and paintEvent chooses among them by the checked, enabled and focus states.
 */
#include "view/settings/switch_button.hpp"

#include "view/look/chrome.hpp"

#include <QPainter>
#include <QPainterPath>

namespace varnel_desktop::view::settings {

namespace {

constexpr int track_width = 36;
constexpr int track_height = 20;
constexpr int knob_inset = 3;

} // namespace

SwitchButton::SwitchButton(const QString& id, const QString& name, const model::look::Palette& palette,
                           QWidget* parent)
    : QAbstractButton(parent), on_(look::qcolor(palette, model::look::Field::foreground)),
      off_(look::qcolor(palette, model::look::Field::muted)),
      knob_(look::qcolor(palette, model::look::Field::background)), ring_(look::qcolor(palette.ring)) {
    setObjectName(id);
    setAccessibleName(name);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The off track is the muted text colour, lighter, so the knob stands out on it in both appearances.
    off_.setAlphaF(off_.alphaF() * 0.55F);
}

// Two pixels more on each side than the track, 40 by 24 in all, which leaves room for the focus
// ring. With the fixed size policy a layout keeps to this size.
QSize SwitchButton::sizeHint() const {
    return {track_width + 4, track_height + 4};
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, 2, track_width, track_height);
    const qreal radius = track.height() / 2;
    QColor fill = isChecked() ? on_ : off_;
    if (!isEnabled()) {
        fill.setAlphaF(fill.alphaF() * 0.45F);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(ring_, 1.5));
        painter.setBrush(Qt::NoBrush);
        // One pixel outside the track, with the radius one larger so that the curves stay
        // parallel. The 1.5 wide line reaches 1.75 pixels out, within the 2 pixel margin.
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
    const qreal knob = track.height() - 2 * knob_inset;
    // The knob is 20 - 2 * 3 = 14 across. Its left edge is at 2 + 3 = 5 when off and at 38 - 3 -
    // 14 = 21 when on.
    const qreal x = isChecked() ? track.right() - knob_inset - knob : track.left() + knob_inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(knob_);
    painter.drawEllipse(QRectF(x, track.top() + knob_inset, knob, knob));
}

} // namespace varnel_desktop::view::settings
