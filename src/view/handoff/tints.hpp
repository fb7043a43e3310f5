#pragma once
// The drawer's texts and edges drawn in colours of the status palette, kept together so that a theme change
// recolours them all at once.
//
// Usage:
//     tints.text(label, Field::muted, palette);
//     tints.apply(new_palette);

#include "view/model/look/palette.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace varnel_desktop::view::handoff {

class Tints {
public:
    using Sheet = std::function<QString(const model::look::Palette&)>;

    // The widget's text in the palette's shade of `field` for text.
    void text(QWidget* widget, model::look::Field field, const model::look::Palette& palette);
    // The widget's own style sheet, made from the palette.
    void sheet(QWidget* widget, Sheet sheet, const model::look::Palette& palette);
    void apply(const model::look::Palette& palette);

private:
    struct Tinted {
        QPointer<QWidget> widget;
        Sheet sheet;
    };
    std::vector<Tinted> tinted_;
};

// A colour as a style sheet writes it.
QString css(const QColor& colour);

} // namespace varnel_desktop::view::handoff
