#pragma once
// The drawer's multi-line brief: as tall as its text from 8 to 14 rows, scrolling past that.
//
// Usage:
//     auto* brief = new BriefField(form);
//     brief->setPlainText("…");   // grows with it

#include <QPlainTextEdit>

namespace varnel_desktop::view::handoff {

class BriefField final : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int fewest_rows = 8;
    static constexpr int most_rows = 14;

    explicit BriefField(QWidget* parent = nullptr);

    // The rows the text takes at the current width, within the range above.
    [[nodiscard]] int rows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
};

} // namespace varnel_desktop::view::handoff
