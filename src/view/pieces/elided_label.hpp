#pragma once
// A one-line label that takes the width it is given and cuts its text with an ellipsis when it does not fit;
// it asks for no width of its own, so a row can shrink it.

#include <QLabel>

namespace varnel_desktop::view::pieces {

class ElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text as drawn at the current width.
    QString shown() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace varnel_desktop::view::pieces
