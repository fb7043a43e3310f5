#include "view/thread/composer_text.hpp"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

namespace varnel_desktop::view::thread {

ComposerText::ComposerText(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composer"));
    setAccessibleName(QStringLiteral("Message"));
    setPlaceholderText(QStringLiteral("Message\u2026 (Enter to send, Shift+Enter for a new line)"));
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
    fit(); // wrapped lines change with the width
}

void ComposerText::fit() {
    // A plain text document's layout counts its size in lines, wrapped ones included.
    const qreal lines = document()->documentLayout()->documentSize().height();
    const int shown = std::clamp(static_cast<int>(std::ceil(lines)), fewest_lines, most_lines);
    // Whatever the frame, the style sheet's padding and the margins take around the text.
    const int around = std::max(this->height() - viewport()->height(), 2 * frameWidth());
    const int height =
        shown * fontMetrics().lineSpacing() + static_cast<int>(2 * document()->documentMargin()) + around;
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
    }
}

} // namespace varnel_desktop::view::thread
