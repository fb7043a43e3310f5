/*
 * Keeps a column of checkable buttons in an exclusive group, where a button's group id is its page
 * number and its place in entries_. Clicks reach the chosen signal through the group; arrow keys
 * are caught by an event filter on the buttons and go through choose, which emits the signal
 * itself.
 */
#include "view/settings/page_list.hpp"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel_desktop::view::settings {

namespace {

// "Voice Input" becomes "settings-page-voice-input".
QString entry_id(const QString& title) {
    return QStringLiteral("settings-page-") + title.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

} // namespace

PageList::PageList(const QStringList& titles, int chosen, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("settings-pages"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(QStringLiteral("Settings pages"));
    group_->setExclusive(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    for (const QString& title : titles) {
        auto* entry = new QPushButton(title, this);
        entry->setObjectName(entry_id(title));
        entry->setProperty("settings-page", true);
        entry->setCheckable(true);
        entry->setCursor(Qt::PointingHandCursor);
        entry->installEventFilter(this);
        // The size before the push is the new entry's index, so ids run 0, 1, 2 in step with
        // entries_.
        group_->addButton(entry, static_cast<int>(entries_.size()));
        column->addWidget(entry);
        entries_.push_back(entry);
    }
    column->addStretch(1);
    if (chosen >= 0 && chosen < static_cast<int>(entries_.size())) {
        entries_[static_cast<std::size_t>(chosen)]->setChecked(true);
    }
    connect(group_, &QButtonGroup::idClicked, this, &PageList::chosen);
}

void PageList::focus_chosen() {
    if (QAbstractButton* entry = group_->checkedButton()) {
        entry->setFocus(Qt::OtherFocusReason);
    }
}

int PageList::current() const {
    return group_->checkedId();
}

// setChecked does not raise idClicked, so the signal has to be emitted here.
void PageList::choose(int page) {
    if (page < 0 || page >= static_cast<int>(entries_.size()) || page == current()) {
        return;
    }
    entries_[static_cast<std::size_t>(page)]->setChecked(true);
    emit chosen(page);
}

bool PageList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int step = key == Qt::Key_Down ? 1 : key == Qt::Key_Up ? -1 : 0;
    if (step == 0) {
        return QWidget::eventFilter(watched, event);
    }
    const auto at = std::find(entries_.begin(), entries_.end(), watched);
    if (at == entries_.end()) {
        return false;
    }
    // The step counts from the entry with the focus: Down on entry 1 gives 2. Past either end
    // nothing moves.
    const int next = static_cast<int>(at - entries_.begin()) + step;
    if (next >= 0 && next < static_cast<int>(entries_.size())) {
        choose(next);
        entries_[static_cast<std::size_t>(next)]->setFocus(Qt::TabFocusReason);
    }
    // Taken even at the ends, so the button's own arrow handling doesn't run as well.
    return true;
}

} // namespace varnel_desktop::view::settings
