#pragma once
// The composer's text area ("composer"): it grows with its text from one to eight lines, then scrolls.
// Empty, it shows its placeholder wrapped to its width and is as tall as that takes, so that the hint is
// never cut (the text area's own placeholder is drawn in its first line alone).
// Enter and Ctrl+Enter insert nothing and report `submitted`; Shift+Enter breaks the line.

#include <QPlainTextEdit>

namespace varnel_desktop::view::thread {

class ComposerText final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ComposerText(QWidget* parent = nullptr);

    static constexpr int fewest_lines = 1;
    static constexpr int most_lines = 8;

    // The hint shown while it is empty.
    QString placeholder() const;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The height of the lines the text takes (the placeholder's when it is empty), within the bounds.
    void fit();
    // Where the placeholder is drawn: from the document's top-left margin to the viewport's right edge.
    QRect placeholder_area() const;
    // The lines the placeholder takes, wrapped to that area's width.
    int placeholder_lines() const;
};

} // namespace varnel_desktop::view::thread
