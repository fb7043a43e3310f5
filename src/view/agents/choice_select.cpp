#include "view/agents/choice_select.hpp"

#include "view/look/qt_text.hpp"

#include <QResizeEvent>
#include <algorithm>

namespace varnel_desktop::view::agents {

ChoiceSelect::ChoiceSelect(SelectLook look, QWidget* parent) : QPushButton(parent), look_(std::move(look)) {
    setObjectName(look_.id);
    setAccessibleName(look_.accessible_name);
    setProperty("outline", true);
    setCursor(Qt::PointingHandCursor);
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
    list_ = new ChoiceList(select_, look_, this);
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

void ChoiceSelect::show_label() {
    const QString label = this->label();
    setToolTip(label);
    // Room for the padding and the arrow; a long model name is cut with an ellipsis.
    const int room = std::max(width() - 40, 24);
    setText(fontMetrics().elidedText(label, Qt::ElideRight, room) + QStringLiteral("  \u25BE"));
}

} // namespace varnel_desktop::view::agents
