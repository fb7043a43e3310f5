#include "view/agents/choice_select.hpp"

#include "view/look/chrome.hpp"
#include "view/look/qt_text.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace varnel_desktop::view::agents {

namespace {

// The label's room: the padding on the left, the arrow's on the right.
constexpr int left_pad = 10;
constexpr int right_pad = 28;
constexpr int arrow = 14;
// The least room a label is cut to.
constexpr int shortest_label = 28;

} // namespace

ChoiceSelect::ChoiceSelect(SelectLook look, QWidget* parent) : QPushButton(parent), look_(std::move(look)) {
    setObjectName(look_.id);
    setAccessibleName(look_.accessible_name);
    setProperty("outline", true);
    setCursor(Qt::PointingHandCursor);
    // A button's width policy takes its label's width as its least; the select cuts its label instead.
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    restyle();
    connect(this, &QPushButton::clicked, this, &ChoiceSelect::open_list);
}

ChoiceSelect::~ChoiceSelect() {
    if (list_) {
        list_->deleteLater();
    }
}

void ChoiceSelect::set_select(model::agents::Select select, const QString& placeholder) {
    select_ = std::move(select);
    placeholder_ = placeholder;
    show_label();
}

void ChoiceSelect::open_list() {
    if (!isEnabled() || list() != nullptr) {
        return;
    }
    SelectLook look = look_;
    // A list of no size of its own opens as wide as the button.
    if (look.list.isEmpty()) {
        look.list = {std::max(width(), 180), 320};
    }
    list_ = new ChoiceList(select_, look, this);
    connect(list_, &ChoiceList::chosen, this, [this](const QString& value) {
        list_.clear();
        emit confirmed(value);
    });
    list_->move(mapToGlobal(QPoint(0, height() + 2)));
    list_->show();
}

ChoiceList* ChoiceSelect::list() const {
    // A list closed by a click elsewhere is deleted soon after; until then it is no longer open.
    return list_ && list_->isVisible() ? list_.data() : nullptr;
}

void ChoiceSelect::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    show_label();
}

QString ChoiceSelect::label() const {
    return select_.selected ? look::qs(select_.entries[*select_.selected].label) : placeholder_;
}

QSize ChoiceSelect::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    if (maximumWidth() < QWIDGETSIZE_MAX) {
        hint.setWidth(maximumWidth());
    }
    return hint;
}

QSize ChoiceSelect::minimumSizeHint() const {
    QSize hint = QPushButton::minimumSizeHint();
    hint.setWidth(left_pad + shortest_label + right_pad);
    return hint;
}

void ChoiceSelect::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    const QPalette::ColorRole role = isEnabled() ? QPalette::ButtonText : QPalette::PlaceholderText;
    const QPixmap chevron =
        look::tinted_icon("chevron-down", palette().color(role), arrow, devicePixelRatioF());
    QPainter painter(this);
    painter.drawPixmap(width() - right_pad + (right_pad - arrow) / 2 - 2, (height() - arrow) / 2, chevron);
}

void ChoiceSelect::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The application's palette, not this button's, which its own sheet changes.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        restyle();
    }
}

void ChoiceSelect::restyle() {
    // Left-aligned like a field, and greyed while it takes no choice (the shared sheet has no disabled look).
    const QString sheet =
        QStringLiteral("QPushButton { text-align: left; padding-left: %1px; padding-right: %2px; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(left_pad)
            .arg(right_pad)
            .arg(QApplication::palette().color(QPalette::PlaceholderText).name(QColor::HexArgb));
    if (sheet != sheet_) {
        sheet_ = sheet;
        setStyleSheet(sheet);
    }
}

void ChoiceSelect::show_label() {
    const QString label = this->label();
    setToolTip(label);
    // A long model name is cut with an ellipsis.
    const int room = std::max(width() - left_pad - right_pad, shortest_label) - 4;
    setText(fontMetrics().elidedText(label, Qt::ElideRight, room));
}

} // namespace varnel_desktop::view::agents
