/*
 * Builds the widgets of the setup and approval cards from words, colours and ids that the model
 * functions supply. Each builder makes its widgets under the given parent, which then owns them,
 * and returns them for the caller to place in a layout. Nothing is kept here between calls, and
 * clicks leave through the handler given to `approval_buttons`.
 */
#include "view/pieces/card_pieces.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/thread/approval.hpp"
#include "view/pieces/wrapped_label.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varnel_desktop::view::pieces {

namespace {

// Works on a copy of the widget's current font, so family and weight stay as they are and only the
// size changes.
void set_pixel_size(QWidget* widget, double rem) {
    QFont font = widget->font();
    font.setPixelSize(look::rem_px(rem));
    widget->setFont(font);
}

constexpr int mark_diameter = 22;

} // namespace

QLabel* setup_note(const model::look::Palette& palette, const QString& text, QWidget* parent) {
    auto* note = new WrappedLabel(text, parent);
    // The text doubles as the object name, so a lookup by name has to use the exact wording shown,
    // and changing the wording changes the name.
    note->setObjectName(text);
    note->setAccessibleName(text);
    note->setTextFormat(Qt::PlainText);
    set_pixel_size(note, 0.75);
    note->setStyleSheet(look::text_colour(look::text_qcolor(palette, model::look::Field::muted)));
    return note;
}

QWidget* setup_step(const model::look::Palette& palette, const QString& key, const QString& title,
                    const model::setup::Line& line, const std::vector<QWidget*>& extras, QWidget* parent) {
    const model::setup::StateLook look = model::setup::look(line.state);
    const QColor state_colour = look::text_qcolor(palette, look.colour);
    auto* step = new QWidget(parent);
    step->setObjectName(key);
    auto* row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(look::rem_px(0.75));

    auto* mark = new QLabel(look::qs(look.mark), step);
    mark->setObjectName(look::qs(model::setup::mark_id(key.toStdString())));
    mark->setAccessibleName(look::qs(model::setup::mark_label(title.toStdString(), line.state)));
    mark->setAlignment(Qt::AlignCenter);
    mark->setFixedSize(mark_diameter, mark_diameter);
    set_pixel_size(mark, 0.875);
    const QString colour = look::text_colour(state_colour);
    // Half of the 22 px side, 11 px, as the radius makes the square label a circle. `HexArgb`
    // writes the alpha too, so a translucent state colour keeps its translucency in the border.
    mark->setStyleSheet(QStringLiteral("%1 border: 1px solid %2; border-radius: %3px;")
                            .arg(colour, state_colour.name(QColor::HexArgb))
                            .arg(mark_diameter / 2));
    // Pinned to the top, the mark stays beside the title when the detail wraps over several lines.
    row->addWidget(mark, 0, Qt::AlignTop);

    auto* body = new QWidget(step);
    body->setObjectName(key + QStringLiteral("-body"));
    // With its width hint ignored, long text does not widen the row; the stretch of 1 given below
    // hands the body the width that the mark and the spacing leave.
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(look::rem_px(0.25));
    auto* heading = new QLabel(title, body);
    heading->setObjectName(key + QStringLiteral("-title"));
    QFont semibold = heading->font();
    semibold.setPixelSize(look::rem_px(0.875));
    semibold.setWeight(QFont::DemiBold);
    heading->setFont(semibold);
    column->addWidget(heading);
    auto* detail = new WrappedLabel(look::qs(line.detail), body);
    detail->setObjectName(look::qs(model::setup::line_id(key.toStdString())));
    detail->setAccessibleName(look::qs(line.detail));
    detail->setTextFormat(Qt::PlainText);
    set_pixel_size(detail, 0.875);
    detail->setStyleSheet(
        look::text_colour(look::text_qcolor(palette, model::setup::detail_colour(line.state))));
    column->addWidget(detail);
    for (QWidget* extra : extras) {
        // From here `body` owns the extras and deletes them with the step. A widget passed to two
        // steps would end up in the later one only.
        extra->setParent(body);
        // A button keeps its own width, at the leading edge; anything else takes the body's width, so that
        // wrapped text gets the height of the width it is drawn at (an aligned one would be cut).
        if (qobject_cast<QAbstractButton*>(extra) != nullptr) {
            column->addWidget(extra, 0, Qt::AlignLeft);
        } else {
            column->addWidget(extra);
        }
    }
    row->addWidget(body, 1);
    return step;
}

std::vector<QPushButton*> approval_buttons(const api::PendingApproval& approval, const ChoiceHandler& chosen,
                                           QWidget* parent) {
    std::vector<QPushButton*> made;
    for (const auto& choice : model::thread::offered(approval.choices)) {
        const model::thread::Button spec = model::thread::button(choice, approval.id);
        auto* button = new QPushButton(look::qs(spec.label), parent);
        button->setObjectName(look::qs(spec.id));
        switch (spec.style) {
        case model::thread::Button::Style::primary:
            button->setProperty("primary", true);
            break;
        case model::thread::Button::Style::ghost:
            button->setProperty("ghost", true);
            break;
        case model::thread::Button::Style::outline:
            button->setProperty("outline", true);
            break;
        }
        // The lambda holds copies because a click comes after this loop, when `choice` is gone and
        // the caller's `approval` may be too. Naming the button as context ends the connection
        // together with it.
        QObject::connect(button, &QPushButton::clicked, button,
                         [chosen, approval, choice] { chosen(approval, choice); });
        made.push_back(button);
    }
    return made;
}

QWidget* approval_recent(const api::PendingApproval& approval, const model::look::Palette& palette,
                         QWidget* parent) {
    // With no recent entries this is still a widget, just one without lines, so callers need no
    // null check.
    auto* list = new QWidget(parent);
    list->setObjectName(look::qs("approval-recent-" + approval.id));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const auto& entry : approval.recent) {
        auto* line = new WrappedLabel(look::qs(model::thread::recent_line(entry)), list);
        line->setTextFormat(Qt::PlainText);
        set_pixel_size(line, 0.75);
        line->setStyleSheet(look::text_colour(look::text_qcolor(palette, model::look::Field::muted)));
        column->addWidget(line);
    }
    return list;
}

} // namespace varnel_desktop::view::pieces
