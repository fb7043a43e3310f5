#pragma once
// A status mark as a widget: a character, an icon, or an icon that turns while something is under way, in
// one colour of the status palette.

#include "view/model/look/mark.hpp"

#include <QLabel>

class QVariantAnimation;

namespace varnel_desktop::view::pieces {

class MarkLabel final : public QLabel {
    Q_OBJECT

public:
    MarkLabel(const model::look::Mark& mark, const model::look::Palette& palette, int size,
              QWidget* parent = nullptr);

    const model::look::Mark& mark() const { return mark_; }
    bool spinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    model::look::Mark mark_;
    QColor colour_;
    int size_;
    QVariantAnimation* turn_ = nullptr;
};

} // namespace varnel_desktop::view::pieces
