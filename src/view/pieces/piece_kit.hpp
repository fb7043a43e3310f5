#pragma once
// The small parts the turn, approval, kept-steps and composer widgets are made of: texts at a size and in a
// colour of the status palette, plain or read-only Markdown, icon buttons and the copy button.
//
// Usage:
//     auto* note = pieces::text(palette, "Saved, waiting for the agent", 0.875, look::Field::muted, row);
//     auto* copy = pieces::copy_button("copy-reply-a1", "Copy reply", "Copy reply", reply, row);

#include "view/look/qt_text.hpp"
#include "view/model/look/palette.hpp"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QToolButton>
#include <optional>
#include <string_view>

namespace varnel_desktop::view::pieces {

void set_size(QWidget* widget, double rem, QFont::Weight weight = QFont::Normal);
void set_colour(QWidget* widget, const model::look::Palette& palette, model::look::Field field);

// Plain text that wraps, at `rem`, in `colour`.
QLabel* text(const model::look::Palette& palette, const QString& words, double rem, model::look::Field colour,
             QWidget* parent);
// A read-only Markdown view named `id`, its text selectable, in `colour` (the theme's text colour when
// none).
QWidget* selectable(const QString& id, const QString& markdown, double rem, QWidget* parent,
                    std::optional<QColor> colour = std::nullopt, QFont::Weight weight = QFont::Normal);
// A small square button showing only the icon `icon` ("copy"), named `id`.
QToolButton* icon_button(const QString& id, std::string_view icon, const QString& tooltip,
                         const QString& accessible_name, QWidget* parent);
// A button with a label and an optional leading icon; `style` is the sheet's "primary", "ghost" or
// "outline", or empty for the plain one.
QPushButton* button(const QString& id, const QString& label, std::string_view icon, std::string_view style,
                    QWidget* parent);
// Copies `copied` to the clipboard when clicked.
QToolButton* copy_button(const QString& id, const QString& tooltip, const QString& accessible_name,
                         const QString& copied, QWidget* parent);

} // namespace varnel_desktop::view::pieces
