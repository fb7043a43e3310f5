/*
 * Styles a widget at once and remembers the function that made its style sheet, so that a later
 * palette only has to be passed through the same functions again.
 */
#include "view/handoff/tints.hpp"

#include "view/look/chrome.hpp"

namespace varnel_desktop::view::handoff {

void Tints::text(QWidget* widget, model::look::Field field, const model::look::Palette& palette) {
    sheet(
        widget,
        [field](const model::look::Palette& colours) {
            return look::text_colour(look::text_qcolor(colours, field));
        },
        palette);
}

void Tints::sheet(QWidget* widget, Sheet sheet, const model::look::Palette& palette) {
    look::set_style_sheet(widget, sheet(palette));
    tinted_.push_back({widget, std::move(sheet)});
}

void Tints::apply(const model::look::Palette& palette) {
    // Entries of deleted widgets go first: their QPointer has turned null, and the loop below
    // would pass that null on.
    std::erase_if(tinted_, [](const Tinted& tinted) { return tinted.widget.isNull(); });
    for (const Tinted& tinted : tinted_) {
        look::set_style_sheet(tinted.widget, tinted.sheet(palette));
    }
}

QString css(const QColor& colour) {
    return colour.name(QColor::HexArgb);
}

} // namespace varnel_desktop::view::handoff
