/*
 * Builds the pairing panel's widgets from its plain description, top to bottom: one label for each
 * block, then a single row of buttons. Nothing here keeps a reference to the panel: texts and
 * commands are copied into the widgets, so the caller may drop it afterwards. A different state is
 * shown by building a new widget.
 */
#include "view/pieces/pairing_panel_view.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/wrapped_label.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace varnel_desktop::view::pieces {

namespace {

using Kind = model::setup::Block::Kind;

// Starts from small muted text and lets the block's kind override size, weight and colour. Font
// and colour are applied once, after the switch, so a new kind only has to set what differs.
QLabel* block_label(const model::setup::Block& block, const model::look::Palette& palette, QWidget* parent) {
    // The code stays on one line; every other block wraps.
    QLabel* label = block.kind == Kind::code ? new QLabel(look::qs(block.text), parent)
                                             : new WrappedLabel(look::qs(block.text), parent);
    // Without this QLabel guesses the format, and text that looks like HTML would be rendered as
    // markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    model::look::Field colour = model::look::Field::muted;
    font.setPixelSize(look::rem_px(0.875));
    switch (block.kind) {
    case Kind::text:
        break;
    case Kind::code:
        label->setObjectName(QStringLiteral("pair-code"));
        label->setAccessibleName(look::qs(block.text));
        font.setPixelSize(look::rem_px(1.875));
        font.setWeight(QFont::Bold);
        colour = model::look::Field::foreground;
        break;
    case Kind::address:
        label->setObjectName(QStringLiteral("pair-home-address"));
        label->setAccessibleName(look::qs(block.text));
        font.setPixelSize(look::rem_px(1.25));
        font.setWeight(QFont::DemiBold);
        colour = model::look::Field::foreground;
        break;
    case Kind::paired:
        label->setObjectName(QStringLiteral("pair-paired"));
        label->setAccessibleName(look::qs(block.text));
        colour = model::look::Field::success;
        break;
    // A failure differs from plain text in colour alone; like plain text, it gets no object name
    // to be found by.
    case Kind::failure:
        colour = model::look::Field::red;
        break;
    }
    label->setFont(font);
    label->setStyleSheet(look::text_colour(look::text_qcolor(palette, colour)));
    return label;
}

// Lays the buttons out from the left in the order given. Each click handler owns copies of `send`
// and of its command, so whatever `send` captured must outlive the row.
QWidget* button_row(const std::vector<model::setup::Button>& buttons, const SendCommand& send,
                    QWidget* parent) {
    auto* made = new QWidget(parent);
    auto* row = new QHBoxLayout(made);
    row->setContentsMargins(0, 0, 0, 0);
    for (const auto& spec : buttons) {
        auto* pressed = new QPushButton(look::qs(spec.label), made);
        pressed->setObjectName(look::qs(spec.id));
        pressed->setCursor(Qt::PointingHandCursor);
        // The style travels as a dynamic property for the style sheet to select on. A button that
        // is neither primary nor ghost gets none and keeps the plain look.
        if (spec.style == model::setup::Button::Style::primary) {
            pressed->setProperty("primary", true);
        } else if (spec.style == model::setup::Button::Style::ghost) {
            pressed->setProperty("ghost", true);
        }
        // Held through a pointer: GCC 12 at -O2 sees a copied command variant inside Qt's slot object as
        // maybe uninitialized.
        QObject::connect(
            pressed, &QPushButton::clicked, made,
            [send, command = std::make_shared<const relay::Command>(spec.command)] { send(*command); });
        row->addWidget(pressed);
    }
    // The stretch takes the spare width, so the buttons keep their own widths at the left instead
    // of spreading over the row.
    row->addStretch(1);
    return made;
}

} // namespace

QWidget* pairing_panel_view(const model::setup::Panel& panel, const model::look::Palette& palette,
                            SendCommand send, QWidget* parent) {
    auto* made = new QWidget(parent);
    made->setObjectName(QStringLiteral("pairing-panel"));
    auto* column = new QVBoxLayout(made);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);
    for (const auto& block : panel.blocks) {
        column->addWidget(block_label(block, palette, made));
    }
    // Without buttons no row is added, as even an empty one would cost the column's 6 px spacing.
    if (!panel.buttons.empty()) {
        column->addWidget(button_row(panel.buttons, send, made));
    }
    return made;
}

} // namespace varnel_desktop::view::pieces
