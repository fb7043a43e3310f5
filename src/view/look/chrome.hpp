#pragma once
// The status palette of the active theme, and its colours and tinted icons as Qt draws them.
//
// Usage:
//     const look::Palette palette = look::status_palette(look.active());
//     label->setStyleSheet(look::text_colour(palette, look::Field::muted));

#include "view/look/theme.hpp"
#include "view/model/look/palette.hpp"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <string_view>

namespace varnel_desktop::view::look {

// A key the theme leaves out takes the theme system's own default for it.
model::look::Palette status_palette(const Theme& theme);

QColor qcolor(const model::look::Hsla& colour);
QColor qcolor(const model::look::Palette& palette, model::look::Field field);
// "color: rgba(…);", for a widget's own style sheet.
QString text_colour(const QColor& colour);

// The own icon `name` ("check") drawn `size` pixels square in `colour`; a null pixmap for an unknown name.
QPixmap tinted_icon(std::string_view name, const QColor& colour, int size, qreal ratio);

// Text sizes in pixels, from a 16 px root size.
inline constexpr int rem_px(double rem) {
    return static_cast<int>(rem * 16 + 0.5);
}

} // namespace varnel_desktop::view::look
