#pragma once
// The text styles of the review drawer, as the pieces the drawer is made of: a label (0.875 rem, weight 600),
// a heading (weight 600 at the normal size), a note (0.75 rem, secondary text), a status line (0.875 rem,
// secondary text), a chip (a note framed in the palette's border colour) and a divider line; and changing a
// shown text only when it differs.
//
// Usage:
//     QLabel* help = drawer_note(tints, palette, "…", parent);
//     show_text(help, "No clear project match. Choose one before starting.");

#include "view/handoff/tints.hpp"
#include "view/model/look/palette.hpp"

#include <QString>

class QLabel;
class QFrame;
class QWidget;

namespace varnel_desktop::view::handoff {

QLabel* drawer_label(Tints& tints, const model::look::Palette& palette, const QString& text, QWidget* parent);
QLabel* drawer_heading(Tints& tints, const model::look::Palette& palette, const QString& text,
                       QWidget* parent);
QLabel* drawer_note(Tints& tints, const model::look::Palette& palette, const QString& text, QWidget* parent);
QLabel* drawer_status(Tints& tints, const model::look::Palette& palette, const QString& text,
                      QWidget* parent);
QLabel* drawer_chip(Tints& tints, const model::look::Palette& palette, const QString& text, QWidget* parent);
QFrame* drawer_divider(Tints& tints, const model::look::Palette& palette, QWidget* parent);

// The label's text and accessible name, set only when they change.
void show_text(QLabel* label, const QString& text);

} // namespace varnel_desktop::view::handoff
