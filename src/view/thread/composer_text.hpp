#pragma once
// The composer's text area ("composer"): it grows with its text from one to eight lines, then scrolls.
// Enter and Ctrl+Enter insert nothing and report `submitted`; Shift+Enter breaks the line.

#include <QPlainTextEdit>

namespace varnel_desktop::view::thread {

class ComposerText final : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ComposerText(QWidget* parent = nullptr);

    static constexpr int fewest_lines = 1;
    static constexpr int most_lines = 8;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The height of the lines the text takes, within the bounds.
    void fit();
};

} // namespace varnel_desktop::view::thread
