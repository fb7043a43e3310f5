#pragma once
// A line icon drawn in the colour of the application palette for its mode (window text; disabled text
// when disabled; highlighted text when selected), so a theme switch needs no reload.

#include <QByteArray>
#include <QIconEngine>

namespace varnel_desktop::view::look {

class TintedIconEngine final : public QIconEngine {
public:
    explicit TintedIconEngine(QByteArray svg);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QIconEngine* clone() const override;

private:
    QByteArray svg_;
};

} // namespace varnel_desktop::view::look
