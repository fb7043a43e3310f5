#include "view/thread/composer_text.hpp"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::thread {

ComposerText::ComposerText(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer"));
    setAccessibleName(QStringLiteral("Message"));
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerText::fit);
    fit();
}

void ComposerText::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->modifiers().testFlag(Qt::ShiftModifier)) {
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    emit submitted();
}

void ComposerText::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // Wrapped lines change with the width. A height set inside the resize would not reach the viewport,
    // which the text area lays out before this handler: it is set once the resize is over.
    QMetaObject::invokeMethod(this, &ComposerText::fit, Qt::QueuedConnection);
}

void ComposerText::fit() {
    // A plain text document's layout counts its size in lines, wrapped ones included.
    const qreal lines =
        document()->isEmpty() ? placeholder_lines() : document()->documentLayout()->documentSize().height();
    const int shown = std::clamp(static_cast<int>(std::ceil(lines)), fewest_lines, most_lines);
    // Whatever the frame, the style sheet's padding and the margins take around the text.
    const int around = std::max(this->height() - viewport()->height(), 2 * frameWidth());
    const int height =
        shown * fontMetrics().lineSpacing() + static_cast<int>(2 * document()->documentMargin()) + around;
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

QString ComposerText::placeholder() const {
    return QStringLiteral("Message\u2026 (Enter to send, Shift+Enter for a new line)");
}

QRect ComposerText::placeholder_area() const {
    const int margin = static_cast<int>(document()->documentMargin());
    return viewport()->rect().adjusted(margin, margin, 0, 0);
}

int ComposerText::placeholder_lines() const {
    const QRect area = placeholder_area();
    if (area.width() <= 0) {
        return fewest_lines;
    }
    const QFontMetrics metrics(viewport()->font());
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, area.width(), 0), Qt::TextWordWrap, placeholder());
    return (wrapped.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing();
}

void ComposerText::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    const QTextLayout* first = document()->firstBlock().layout();
    if (!document()->isEmpty() || (first != nullptr && !first->preeditAreaText().isEmpty())) {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(palette().placeholderText().color());
    painter.drawText(placeholder_area(), Qt::AlignTop | Qt::TextWordWrap, placeholder());
}

} // namespace varnel_desktop::view::thread
