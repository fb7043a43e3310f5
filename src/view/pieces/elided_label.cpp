/*
 * Draws a label's text on one line, cut with an ellipsis to the current width. The full text stays
 * in `text()`; `shown` works out the cut line anew at every paint, so a resize needs no extra
 * step.
 */
#include "view/pieces/elided_label.hpp"

#include <QPainter>
#include <QStyle>

namespace varnel_desktop::view::pieces {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::shown() const {
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    // Zero width lets a layout shrink the label to nothing; `QLabel` would ask for room for its
    // text.
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment() | Qt::AlignVCenter),
                          palette(), isEnabled(), shown(), foregroundRole());
}

} // namespace varnel_desktop::view::pieces
