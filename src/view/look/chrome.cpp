/*
 * Turns a theme into what Qt widgets draw with: colours, style sheet text, sizes that follow the
 * font, and icon pixmaps. `status_palette` copies the theme's colours into the model's palette,
 * and the `qcolor` functions convert what that palette answers back into Qt colours. Sizes read
 * the application font at each call, so a size taken before that font is set doesn't follow it
 * later. Drawn icons are shared through Qt's global pixmap cache.
 */
#include "view/look/chrome.hpp"

#include "prefs/theme_families.hpp"
#include "view/look/appearance.hpp"
#include "view/look/assets.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/look/mark.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QSvgRenderer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::look {

model::look::Targets contrast_targets(const Theme& theme) {
    // A theme counts as high contrast by its name alone: it must equal the light or the dark name
    // of that family.
    const prefs::themes::Family& high = prefs::themes::family("high-contrast");
    return theme.name == high.light || theme.name == high.dark ? model::look::high : model::look::usual;
}

model::look::Palette status_palette(const Theme& theme) {
    return model::look::Palette::of(
        [&](std::string_view key) {
            // QColor gives each channel as 0 to 255, so the narrowing casts below lose nothing.
            const QColor c = colour_of(theme, key);
            return model::look::Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                     static_cast<std::uint8_t>(c.blue()),
                                     static_cast<std::uint8_t>(c.alpha())};
        },
        contrast_targets(theme));
}

int rem_px(double rem) {
    const QFont font = QGuiApplication::font();
    double pixels = font.pixelSize();
    // A font sized in points reports -1 pixels, so its size is worked out from points at 72 to the
    // inch.
    if (pixels <= 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
        pixels = font.pointSizeF() * dpi / 72.0;
    }
    return static_cast<int>(std::lround(rem * pixels * 1.2));
}

QFont app_font(const QFont& desktop) {
    QFont font = desktop;
    // Qt tries the families in this order; the rest of the desktop's font, such as its size, is
    // kept.
    font.setFamilies({QStringLiteral("Inter"), desktop.family(), QStringLiteral("DejaVu Sans")});
    return font;
}

int title_row_px() {
    // A 10 pt font at 96 dots per inch gives 2.75 × 16 = 44; at 12 pt it is 2.75 × 19.2 = 52.8,
    // rounded to 53.
    return std::max(44, rem_px(2.75));
}

QColor qcolor(const model::look::Hsla& colour) {
    const model::look::Rgba rgba = model::look::to_rgba(colour);
    return {rgba.red, rgba.green, rgba.blue, rgba.alpha};
}

QColor qcolor(const model::look::Palette& palette, model::look::Field field) {
    return qcolor(palette.get(field));
}

QColor text_qcolor(const model::look::Palette& palette, model::look::Field field) {
    return qcolor(palette.text(field));
}

QColor mark_qcolor(const model::look::Palette& palette, model::look::Field field) {
    return qcolor(palette.mark(field));
}

QString text_colour(const QColor& colour) {
    return QStringLiteral("color: rgba(%1, %2, %3, %4);")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

void set_style_sheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) {
        widget->setStyleSheet(sheet);
    }
}

QPixmap tinted_icon(std::string_view name, const QColor& colour, int size, qreal ratio) {
    // Every render asks again for the same few icons; the pixels are kept once drawn.
    const QString key =
        QStringLiteral("varnel-icon:%1:%2:%3:%4").arg(qs(name)).arg(colour.rgba()).arg(size).arg(ratio);
    // The key holds everything that changes the pixels, alpha and screen ratio included, so two
    // screens of different ratio keep separate entries.
    if (QPixmap kept; QPixmapCache::find(key, &kept)) {
        return kept;
    }
    const auto svg = look::load(model::look::icon_path(name));
    if (!svg) {
        // A failed load isn't cached, so the next call tries again.
        return {};
    }
    // The image is sized in device pixels: size 16 at ratio 2 is 32 by 32.
    QImage image(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is turned into a pixmap.
        QPainter painter(&image);
        QSvgRenderer(*svg).render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        // SourceIn keeps the drawing's coverage and replaces its own colours with `colour`.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // With the ratio set, the 32 pixel pixmap is laid out as 16.
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace varnel_desktop::view::look
