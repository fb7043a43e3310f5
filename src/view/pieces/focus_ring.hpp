#pragma once
// The keyboard focus drawn the same way on every widget of a window: a 2 px rounded ring in the theme's
// accent (at least 3:1 against the window's backgrounds, see model/look/focus_ring.hpp), laid over the
// focused widget and cut to the part of it that shows. Lists are left to draw their current row.
//
// Usage:
//     new FocusRing(window, [] { return focus_colour(current_theme()); });

#include "view/look/theme.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>

namespace varnel_desktop::view::pieces {

// The accent, made to stand out against each of the backgrounds (see model/look/focus_ring.hpp).
QColor focus_colour(const QColor& accent, std::initializer_list<QColor> backgrounds);
// The ring's colour for `theme`, against the backgrounds its widgets stand on.
QColor focus_colour(const look::Theme& theme);

class FocusRing final : public QWidget {
    Q_OBJECT

public:
    // Follows the focus inside `window`, which owns it; `colour` is asked at each paint.
    FocusRing(QWidget& window, std::function<QColor()> colour);

    // The widget the ring is drawn around, if any.
    QWidget* target() const { return target_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(QWidget* now);
    void watch(QWidget* widget, bool on);
    void place();

    QWidget* window_;
    std::function<QColor()> colour_;
    QPointer<QWidget> target_;
};

} // namespace varnel_desktop::view::pieces
