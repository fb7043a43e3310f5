#include "view/settings/select_box.hpp"

#include "view/look/chrome.hpp"

#include <QPainter>

namespace varnel_desktop::view::settings {

namespace {

// Wide enough for the longest entry of the Settings selects, "Ocean (from T3 Code)" with its arrow.
constexpr double width_rem = 14;
constexpr int arrow = 14;
// The arrow's room on the right, as the style sheet pads the label for it.
constexpr int arrow_room = 28;

} // namespace

SelectBox::SelectBox(const QString& id, const QString& name, QWidget* parent) : QComboBox(parent) {
    setObjectName(id);
    setAccessibleName(name);
    setProperty("select", true);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(look::rem_px(width_rem));
}

void SelectBox::show_value(const QString& value) {
    const QSignalBlocker quiet(this);
    setCurrentIndex(findData(value));
}

void SelectBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    const QPalette::ColorRole role = isEnabled() ? QPalette::ButtonText : QPalette::PlaceholderText;
    const QPixmap chevron =
        look::tinted_icon("chevron-down", palette().color(role), arrow, devicePixelRatioF());
    QPainter painter(this);
    painter.drawPixmap(width() - arrow_room + (arrow_room - arrow) / 2 - 2, (height() - arrow) / 2, chevron);
}

} // namespace varnel_desktop::view::settings
