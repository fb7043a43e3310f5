#pragma once
// The status palette of the active theme, and its colours and tinted icons as Qt draws them.
//
// Usage:
//     const look::Palette palette = look::status_palette(look.active());
//     label->setStyleSheet(look::text_colour(palette, look::Field::muted));

#include "view/look/theme.hpp"
#include "view/model/look/palette.hpp"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <string_view>

class QWidget;

namespace varnel_desktop::view::look {

// A key the theme leaves out takes the theme system's own default for it. The High contrast themes' text
// and marks are held to the higher targets.
model::look::Palette status_palette(const Theme& theme);
model::look::Targets contrast_targets(const Theme& theme);

QColor qcolor(const model::look::Hsla& colour);
// The colour as the theme gives it, for fills and edges.
QColor qcolor(const model::look::Palette& palette, model::look::Field field);
// Its shade for text, and for marks (icons, dots), that can be read on the window's grounds.
QColor text_qcolor(const model::look::Palette& palette, model::look::Field field);
QColor mark_qcolor(const model::look::Palette& palette, model::look::Field field);
// "color: rgba(…);", for a widget's own style sheet.
QString text_colour(const QColor& colour);
// Gives `widget` the style sheet `sheet` unless it has it already: a sheet set again, even the same one,
// restyles the widget and all its children, which the renders that tell every widget its look can't afford.
void set_style_sheet(QWidget* widget, const QString& sheet);

// The own icon `name` ("check") drawn `size` pixels square in `colour`; a null pixmap for an unknown name.
QPixmap tinted_icon(std::string_view name, const QColor& colour, int size, qreal ratio);

// Sizes in pixels that follow the application font, which follows the desktop's text size: one rem is 1.2
// times the font's size in pixels (16 px for a 10 pt font at 96 dots per inch).
int rem_px(double rem);
// The window's font: Inter where it is installed, else the desktop's own family, at the desktop's size.
QFont app_font(const QFont& desktop);
// The header strips' height: 44 px, or more when the text is larger.
int title_row_px();

} // namespace varnel_desktop::view::look
