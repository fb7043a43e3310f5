#pragma once
// A page that takes the whole Settings screen over (the open-source licences, Diagnostics) until the user
// leaves it: it says so with `back`, from its own back control. Escape on the screen leaves it too.

#include <QWidget>

namespace varnel_desktop::view::settings {

class TakeOverPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

signals:
    void back();
};

} // namespace varnel_desktop::view::settings
