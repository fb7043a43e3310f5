/*
 * Keeps a plain text edit as tall as its wrapped text, within the row limits. Text, width and font
 * changes all end in `fit`, which turns the clamped `rows` into a fixed height.
 */
#include "view/handoff/brief_field.hpp"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::handoff {

BriefField::BriefField(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &BriefField::fit);
    fit();
}

int BriefField::rows() const {
    // The plain text layout measures the document in wrapped lines.
    const auto lines = static_cast<int>(std::ceil(document()->size().height()));
    // An empty text gives 8 rows, 20 wrapped lines give 14.
    return std::clamp(lines, fewest_rows, most_rows);
}

void BriefField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fit();
}

void BriefField::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fit();
    }
}

void BriefField::fit() {
    const QMargins frame = contentsMargins();
    const int text = rows() * fontMetrics().lineSpacing();
    const int height =
        text + frame.top() + frame.bottom() + 2 * static_cast<int>(document()->documentMargin());
    // Fixing the height can raise a resize event and so another `fit`; this test ends the round
    // once the height is already set.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

} // namespace varnel_desktop::view::handoff
