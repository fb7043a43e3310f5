/*
 * Draws a status mark in one of two ways, chosen by its kind. A text mark is left to QLabel, with
 * its font and colour set once in the constructor; the other kinds are painted here as a tinted
 * icon. For a spinner an endless animation asks for repaints, and each paint reads the current
 * angle from it.
 */
#include "view/pieces/mark_label.hpp"

#include "view/look/chrome.hpp"
#include "view/look/motion.hpp"

#include <QPainter>
#include <QVariantAnimation>

namespace varnel_desktop::view::pieces {

namespace {

constexpr int turn_ms = 1000;

} // namespace

MarkLabel::MarkLabel(const model::look::Mark& mark, const model::look::Palette& palette, int size,
                     QWidget* parent)
    : QLabel(parent), mark_(mark), colour_(look::mark_qcolor(palette, mark.colour)), size_(size) {
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    if (mark.kind == model::look::Mark::Kind::text) {
        setText(QString::fromStdString(mark.content));
        setStyleSheet(look::text_colour(colour_));
        QFont small = font();
        small.setPixelSize(size);
        setFont(small);
        return;
    }
    // With look::enabled() false a spinner gets no animation: turn_ stays null, the icon is
    // painted upright and spinning() is false.
    if (mark.kind == model::look::Mark::Kind::spinner && look::enabled()) {
        turn_ = new QVariantAnimation(this);
        turn_->setStartValue(0.0);
        turn_->setEndValue(360.0);
        turn_->setDuration(turn_ms);
        turn_->setLoopCount(-1);
        connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
        turn_->start();
    }
}

bool MarkLabel::spinning() const {
    return turn_ != nullptr && turn_->state() == QAbstractAnimation::Running;
}

void MarkLabel::paintEvent(QPaintEvent* event) {
    if (mark_.kind == model::look::Mark::Kind::text) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap icon = look::tinted_icon(mark_.content, colour_, size_, devicePixelRatioF());
    // Rotation is about the origin, so that is moved to the centre first. A 14 px icon is then
    // drawn from (-7, -7) and turns in place.
    painter.translate(width() / 2.0, height() / 2.0);
    if (turn_ != nullptr) {
        painter.rotate(turn_->currentValue().toDouble());
    }
    painter.drawPixmap(QPointF(-size_ / 2.0, -size_ / 2.0), icon);
}

} // namespace varnel_desktop::view::pieces
