#include "view/look/chrome.hpp"

#include "view/look/appearance.hpp"
#include "view/look/assets.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/look/mark.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace varnel_desktop::view::look {

model::look::Palette status_palette(const Theme& theme) {
    return model::look::Palette::of([&](std::string_view key) {
        const QColor c = colour_of(theme, key);
        return model::look::Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                 static_cast<std::uint8_t>(c.blue()), static_cast<std::uint8_t>(c.alpha())};
    });
}

QColor qcolor(const model::look::Hsla& colour) {
    const model::look::Rgba rgba = model::look::to_rgba(colour);
    return {rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

QColor qcolor(const model::look::Palette& palette, model::look::Field field) {
    return qcolor(palette.get(field));
}

QString text_colour(const QColor& colour) {
    return QStringLiteral("color: rgba(%1, %2, %3, %4);")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QPixmap tinted_icon(std::string_view name, const QColor& colour, int size, qreal ratio) {
    // Every render asks again for the same few icons; the pixels are kept once drawn.
    const QString key =
        QStringLiteral("varnel-icon:%1:%2:%3:%4").arg(qs(name)).arg(colour.rgba()).arg(size).arg(ratio);
    if (QPixmap kept; QPixmapCache::find(key, &kept)) {
        return kept;
    }
    const auto svg = look::load(model::look::icon_path(name));
    if (!svg) {
        return {};
    }
    QImage image(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QSvgRenderer(*svg).render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace varnel_desktop::view::look
