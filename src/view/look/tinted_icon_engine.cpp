/*
 * Draws an SVG as an icon in a single colour taken from the application palette. `paint` and
 * `pixmap` both lead to `scaledPixmap`, which renders anew on each call and reads the palette
 * then, so a fresh drawing follows a change of theme. Only the SVG bytes are kept between calls.
 */
#include "view/look/tinted_icon_engine.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

namespace varnel_desktop::view::look {

namespace {

// A selected icon takes the highlighted text's colour so that it matches the text beside it;
// normal and active icons share the window text's colour.
QColor tint(QIcon::Mode mode) {
    const QPalette palette = QApplication::palette();
    switch (mode) {
    case QIcon::Disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    case QIcon::Selected:
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    case QIcon::Normal:
    case QIcon::Active:
        break;
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}

} // namespace

TintedIconEngine::TintedIconEngine(QByteArray svg) : svg_(std::move(svg)) {}

void TintedIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    // Rendering at the device's own ratio keeps the icon sharp; a painter without a device counts
    // as 1.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
}

QPixmap TintedIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap TintedIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State /*state*/,
                                       qreal scale) {
    // `size` is in logical pixels and the image in device pixels: 16 by 16 at scale 1.5 is 24 by
    // 24.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends this painter before the image is converted.
        QPainter painter(&image);
        QSvgRenderer(svg_).render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        // Keep the drawing's coverage, take the palette's colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint(mode));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Marks the 24 pixels as 16 logical ones, so the icon isn't drawn too large.
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QIconEngine* TintedIconEngine::clone() const {
    // The caller owns the new engine; the SVG bytes are shared by QByteArray until one side
    // changes them.
    return new TintedIconEngine(svg_);
}

} // namespace varnel_desktop::view::look
