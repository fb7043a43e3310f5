/*
 * Makes the drawer's small text pieces and registers each with the caller's `Tints`, along with
 * what is needed to colour it. Labels, headings, notes and status lines differ only in size,
 * weight and colour field, and all go through `styled`. The chip and the divider are coloured by a
 * style sheet, so they hand over a function that writes the sheet for a given palette.
 */
#include "view/handoff/drawer_texts.hpp"

#include "view/look/chrome.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QFrame>
#include <QLabel>

namespace varnel_desktop::view::handoff {

namespace {

using model::look::Field;

QLabel* styled(Tints& tints, const model::look::Palette& palette, const QString& text, double rem,
               QFont::Weight weight, Field colour, QWidget* parent) {
    QLabel* made = pieces::text(palette, text, rem, colour, parent);
    pieces::set_size(made, rem, weight);
    // Lets the user select and copy the words with the mouse; the chip, made apart from this
    // function, does not offer it.
    made->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tints.text(made, colour, palette);
    return made;
}

} // namespace

QLabel* drawer_label(Tints& tints, const model::look::Palette& palette, const QString& text,
                     QWidget* parent) {
    return styled(tints, palette, text, 0.875, QFont::DemiBold, Field::foreground, parent);
}

QLabel* drawer_heading(Tints& tints, const model::look::Palette& palette, const QString& text,
                       QWidget* parent) {
    return styled(tints, palette, text, 1.0, QFont::DemiBold, Field::foreground, parent);
}

QLabel* drawer_note(Tints& tints, const model::look::Palette& palette, const QString& text, QWidget* parent) {
    return styled(tints, palette, text, 0.75, QFont::Normal, Field::muted, parent);
}

QLabel* drawer_status(Tints& tints, const model::look::Palette& palette, const QString& text,
                      QWidget* parent) {
    return styled(tints, palette, text, 0.875, QFont::Normal, Field::muted, parent);
}

QLabel* drawer_chip(Tints& tints, const model::look::Palette& palette, const QString& text, QWidget* parent) {
    auto* chip = new QLabel(text, parent);
    chip->setObjectName(QStringLiteral("handoff-chip"));
    chip->setAccessibleName(text);
    pieces::set_size(chip, 0.75);
    // The function captures nothing and reads its colours from its argument alone, so it can be
    // run again for another palette.
    tints.sheet(
        chip,
        [](const model::look::Palette& colours) {
            return QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 9px;"
                                  " padding: 1px 8px; }")
                .arg(css(look::text_qcolor(colours, Field::muted)),
                     css(look::qcolor(colours, Field::border)));
        },
        palette);
    return chip;
}

QFrame* drawer_divider(Tints& tints, const model::look::Palette& palette, QWidget* parent) {
    auto* line = new QFrame(parent);
    // Only the height is fixed; the width is left to the layout the line is put in.
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    tints.sheet(
        line,
        [](const model::look::Palette& colours) {
            return QStringLiteral("background: %1; border: none;")
                .arg(css(look::qcolor(colours, Field::border)));
        },
        palette);
    return line;
}

// Changes the words and the accessible name together. The test looks at the text alone, so a call
// with the words already shown leaves the accessible name as it is.
void show_text(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
        label->setAccessibleName(text);
    }
}

} // namespace varnel_desktop::view::handoff
