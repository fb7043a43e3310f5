#pragma once
// A page that takes the whole Settings screen over (the open-source licences, Diagnostics) until the user
// leaves it: it says so with `back`, from its own back control. Escape on the screen leaves it too.

#include <QWidget>

class QPushButton;

namespace varnel_desktop::view::model::look {
struct Palette;
}

namespace varnel_desktop::view::settings {

class TakeOverPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

signals:
    void back();

protected:
    struct Bar {
        QWidget* bar;
        QPushButton* back;
    };
    // The bar across the page's top: the way back to About and the page's title, named "{name}-bar",
    // "{name}-back" and "{name}-title"; and the page's action `leave_action`, for `--ui-automation` and menus
    // (Escape itself is the screen's, which leaves the page first).
    Bar make_back_bar(const model::look::Palette& palette, const QString& name, const QString& title,
                      const QString& leave_action);
};

} // namespace varnel_desktop::view::settings
