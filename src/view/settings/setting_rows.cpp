/*
 * Builds the widgets that settings pages are put together from, each coloured from the palette
 * given. A page starts with page_body, whose column ends in a stretch; add_group inserts each
 * group before that stretch and answers the layout of its card, and the items go in there. The
 * functions keep no state: widgets belong to their Qt parents, and a new colour or text means
 * making the piece again. mark_address is the exception, as it restyles a field that already
 * exists.
 */
#include "view/settings/setting_rows.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"
#include "view/pieces/piece_kit.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

using model::look::Field;
using model::settings::Tone;

// Used for the left, right and bottom edges; the top has a smaller margin of its own.
constexpr int page_margin = 32;
constexpr int dot_px = 8;

// There is no default case, so a compiler can point out a tone added later and not handled. Muted
// leaves the switch and shares the final return with any value outside the list.
Field field_of(Tone tone) {
    switch (tone) {
    case Tone::success:
        return Field::success;
    case Tone::warning:
        return Field::warning;
    case Tone::danger:
        return Field::red;
    case Tone::muted:
        break;
    }
    return Field::muted;
}

// A radius of half the side, 4 of 8 pixels, turns the square label into a circle.
QLabel* dot(const QColor& colour, QWidget* parent) {
    auto* made = new QLabel(parent);
    made->setFixedSize(dot_px, dot_px);
    made->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;")
                            .arg(colour.name(QColor::HexArgb))
                            .arg(dot_px / 2));
    return made;
}

} // namespace

PageBody page_body(const QString& id, const QString& title, const model::look::Palette& palette,
                   QWidget* parent) {
    auto* page = new QScrollArea(parent);
    page->setObjectName(id);
    page->setAccessibleName(title);
    // Lets the inner widget follow the width of the viewport instead of keeping its own size.
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(page);
    inner->setObjectName(id + QStringLiteral("-body"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(page_margin, 24, page_margin, page_margin);
    column->setSpacing(12);
    auto* heading = pieces::text(palette, title, 1.25, Field::foreground, inner);
    heading->setObjectName(id + QStringLiteral("-title"));
    pieces::set_size(heading, 1.25, QFont::DemiBold);
    column->addWidget(heading);
    // Must stay the last item of the column: add_group counts back from the end to find its place.
    column->addStretch(1);
    // Called once the inner widget has its layout, as QScrollArea requires.
    page->setWidget(inner);
    // setWidget turns on the inner widget's background fill, so these two lines have to come after
    // it for the window's own background to show through.
    page->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    return {page, column};
}

// Needs a body from page_body, for both the inner widget and the stretch. With only the heading
// and the stretch, the count is 2 and the first group goes in at index 1; the next goes in at 2,
// again just before the stretch.
QVBoxLayout* add_group(const PageBody& body, const QString& title, const QString& description,
                       const model::look::Palette& palette) {
    QWidget* inner = body.page->widget();
    auto* group = new QWidget(inner);
    auto* outer = new QVBoxLayout(group);
    // These 12 pixels add to the column's spacing of 12, leaving 24 above each group's title.
    outer->setContentsMargins(0, 12, 0, 0);
    outer->setSpacing(6);
    auto* heading = pieces::text(palette, title, 1.0, Field::foreground, group);
    pieces::set_size(heading, 1.0, QFont::DemiBold);
    outer->addWidget(heading);
    if (!description.isEmpty()) {
        outer->addWidget(pieces::text(palette, description, 0.875, Field::muted, group));
    }
    auto* card = new QFrame(group);
    card->setObjectName(QStringLiteral("settings-group"));
    // The rule names the card because a bare border rule would also reach the widgets inside it.
    card->setStyleSheet(QStringLiteral("#settings-group { border: 1px solid %1; border-radius: 8px; }")
                            .arg(look::qcolor(palette, Field::border).name(QColor::HexArgb)));
    auto* items = new QVBoxLayout(card);
    items->setContentsMargins(16, 12, 16, 12);
    items->setSpacing(12);
    outer->addWidget(card);
    // Before the stretch that keeps the groups at the top.
    body.column->insertWidget(body.column->count() - 1, group);
    return items;
}

QWidget* field_item(const QString& title, const QString& description, QWidget* control,
                    const model::look::Palette& palette, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(pieces::text(palette, title, 0.875, Field::foreground, item));
    // No label is made for an empty text, so a caller that wants to fill in the description later
    // has to pass something, such as a space.
    if (!description.isEmpty()) {
        words->addWidget(pieces::text(palette, description, 0.75, Field::muted, item));
    }
    row->addLayout(words, 1);
    // The item takes the control over, so the caller may make it without a parent and needn't
    // delete it.
    control->setParent(item);
    row->addWidget(control, 0, Qt::AlignVCenter);
    return item;
}

// One tone colours both the dot and the word, so the two can't disagree. The detail line appears
// only when the row has one.
QWidget* status_row(const model::settings::StatusRow& shown, const model::look::Palette& palette,
                    QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* column = new QVBoxLayout(item);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(pieces::text(palette, look::qs(shown.name), 0.875, Field::foreground, item), 1);
    const Field colour = field_of(shown.tone);
    line->addWidget(dot(look::mark_qcolor(palette, colour), item), 0, Qt::AlignVCenter);
    auto* status = pieces::text(palette, look::qs(shown.status), 0.875, colour, item);
    // The status stays on one line; the name, which has the stretch, takes the remaining width.
    status->setWordWrap(false);
    status->setObjectName(QStringLiteral("status-word"));
    line->addWidget(status);
    column->addLayout(line);
    if (shown.detail) {
        column->addWidget(pieces::text(palette, look::qs(*shown.detail), 0.75, Field::muted, item));
    }
    return item;
}

QLabel* note(const QString& text, const model::look::Palette& palette, QWidget* parent) {
    return pieces::text(palette, text, 0.875, Field::muted, parent);
}

// Only marks the field; whether to save is the caller's decision. Calling it again with the same
// answer changes nothing. Empty strings undo each of the three marks, and the field returns to the
// style it inherits.
void mark_address(QLineEdit* field, bool whole, const model::look::Palette& palette) {
    if (whole) {
        field->setStyleSheet(QString());
        field->setToolTip(QString());
        field->setAccessibleDescription(QString());
        return;
    }
    const QString why = QStringLiteral("Not a whole address, so it isn't saved.");
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; }")
                             .arg(look::mark_qcolor(palette, Field::red).name(QColor::HexArgb)));
    field->setToolTip(why);
    // The reason is given here as well as in the tooltip, since a red frame tells a screen reader
    // nothing.
    field->setAccessibleDescription(why);
}

} // namespace varnel_desktop::view::settings
