/*
 * Builds the small ready-made widgets that larger views are put together from, each with its font,
 * colour and accessible name already set. The makers share set_size() and set_colour(), and
 * copy_button() is an icon_button() with a click handler. Widgets are created under the given
 * parent, which owns them.
 */
#include "view/pieces/piece_kit.hpp"

#include "view/look/assets.hpp"
#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/look/mark.hpp"
#include "view/pieces/markdown_view.hpp"
#include "view/pieces/wrapped_label.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace varnel_desktop::view::pieces {

// Sets the weight along with the size: a call that leaves `weight` out turns a bold widget back to
// normal.
void set_size(QWidget* widget, double rem, QFont::Weight weight) {
    QFont font = widget->font();
    font.setPixelSize(look::rem_px(rem));
    font.setWeight(weight);
    widget->setFont(font);
}

void set_colour(QWidget* widget, const model::look::Palette& palette, model::look::Field field) {
    look::set_style_sheet(widget, look::text_colour(look::text_qcolor(palette, field)));
}

QLabel* text(const model::look::Palette& palette, const QString& words, double rem, model::look::Field colour,
             QWidget* parent) {
    auto* label = new WrappedLabel(words, parent);
    label->setTextFormat(Qt::PlainText);
    // An accessible name set by hand doesn't follow the label, so code that later changes the text
    // must set this again.
    label->setAccessibleName(words);
    set_size(label, rem);
    set_colour(label, palette, colour);
    return label;
}

QWidget* selectable(const QString& id, const QString& markdown, double rem, QWidget* parent,
                    std::optional<QColor> colour, QFont::Weight weight) {
    auto* view = new MarkdownView(parent);
    view->setObjectName(id);
    set_size(view, rem, weight);
    if (colour) {
        // Added to the view's own sheet, not put in its place: MarkdownView's constructor sets the
        // transparent background and removes the border there, and a plain replacement would lose
        // both.
        view->setStyleSheet(view->styleSheet() +
                            QStringLiteral(" QTextBrowser { %1 }").arg(look::text_colour(*colour)));
    }
    view->set_markdown(markdown);
    // The name is the Markdown source, so its marks such as asterisks are part of it.
    view->setAccessibleName(markdown);
    return view;
}

QToolButton* icon_button(const QString& id, std::string_view icon, const QString& tooltip,
                         const QString& accessible_name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(id);
    button->setIcon(look::icon(model::look::icon_path(icon)));
    button->setIconSize({look::rem_px(0.875), look::rem_px(0.875)});
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    button->setAccessibleName(accessible_name);
    return button;
}

// The order matters for a primary button: the style property must be set before the button is
// polished, because the icon's colour is read from the palette that the sheet's matching rule
// fills in.
QPushButton* button(const QString& id, const QString& label, std::string_view icon, std::string_view style,
                    QWidget* parent) {
    auto* made = new QPushButton(label, parent);
    made->setObjectName(id);
    made->setAccessibleName(label);
    made->setCursor(Qt::PointingHandCursor);
    if (!style.empty()) {
        // setProperty() needs a null-terminated name, which a string_view doesn't promise, hence
        // the std::string.
        made->setProperty(std::string(style).c_str(), true);
    }
    set_size(made, 0.8125);
    if (!icon.empty()) {
        const int size = look::rem_px(0.875);
        made->setIconSize({size, size});
        if (style == "primary") {
            // On the primary colour the icon takes the button's own text colour, which the style sheet gives
            // it once polished; the palette's text colour would vanish there.
            made->ensurePolished();
            made->setIcon(QIcon(look::tinted_icon(icon, made->palette().color(QPalette::ButtonText), size,
                                                  made->devicePixelRatioF())));
        } else {
            made->setIcon(look::icon(model::look::icon_path(icon)));
        }
    }
    return made;
}

QToolButton* copy_button(const QString& id, const QString& tooltip, const QString& accessible_name,
                         const QString& copied, QWidget* parent) {
    auto* copy = icon_button(id, "copy", tooltip, accessible_name, parent);
    // The text is captured by value when the button is made, so a click copies that text even if
    // its source has changed since; new text needs a new button.
    QObject::connect(copy, &QToolButton::clicked, copy,
                     [copied] { QGuiApplication::clipboard()->setText(copied); });
    return copy;
}

} // namespace varnel_desktop::view::pieces
