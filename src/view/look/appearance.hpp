#pragma once
// A theme as Qt shows it: a palette (one table from colour key to role and group) plus one style sheet
// generated from the theme's colours, on the Fusion style. A key the theme leaves out takes the built-in
// default theme's colour.

#include "view/look/theme.hpp"

#include <QColor>
#include <QPalette>
#include <QString>

namespace varnel_desktop::view::look {

QColor to_qcolor(const model::look::Rgba& colour);
// The theme's colour of `key`, else the default theme's of the same mode, else transparent.
QColor colour_of(const Theme& theme, std::string_view key);

QPalette palette_of(const Theme& theme);
QString style_sheet_of(const Theme& theme);

} // namespace varnel_desktop::view::look
