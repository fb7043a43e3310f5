#pragma once
// A status mark as a widget: a character, an icon, or an icon that turns while something is under way, in
// one colour of the status palette.

#include "view/model/look/mark.hpp"

#include <QLabel>

class QVariantAnimation;

namespace varnel_desktop::view {

class MarkLabel final : public QLabel {
    Q_OBJECT

public:
    MarkLabel(const Mark& mark, const chrome::Palette& palette, int size, QWidget* parent = nullptr);

    const Mark& mark() const { return mark_; }
    bool spinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Mark mark_;
    QColor colour_;
    int size_;
    QVariantAnimation* turn_ = nullptr;
};

} // namespace varnel_desktop::view
