#pragma once
// A row of widgets that wraps onto more lines when it is narrower than they are together: each line is
// filled from the left in order, with the same gap between items and between lines. Its height follows its
// width, so a card holding it grows taller in a narrow pane instead of reaching past it.
//
// Usage:
//     auto* answers = new FlowLayout(6);
//     answers->addWidget(approve);
//     column->addLayout(answers);

#include <QLayout>
#include <QList>
#include <memory>

namespace varnel_desktop::view::pieces {

class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(int gap, QWidget* parent = nullptr);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (placing them only when `place`): the height they take.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int gap_;
};

} // namespace varnel_desktop::view::pieces
