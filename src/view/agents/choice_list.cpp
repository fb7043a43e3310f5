/*
 * Builds a popup with one row for each choice and turns a click, an activation, Enter in the
 * filter field or a call of choose into the chosen signal. They all end in choose_row, which
 * refuses hidden and disabled rows, closes the popup and then emits the value. Rows are added in
 * the order of select_.entries, and the filter only hides them, so a row number is also the index
 * of its entry. Sorting or removing rows would break that link.
 */
#include "view/agents/choice_list.hpp"

#include "view/look/qt_text.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace varnel_desktop::view::agents {
namespace {

// Keeps a choice's value beside its visible label, so rows are found and reported by value and not
// by their text.
constexpr int value_role = Qt::UserRole;

} // namespace

ChoiceList::ChoiceList(const model::agents::Select& select, const SelectLook& look, QWidget* parent)
    : QFrame(parent, Qt::Popup), select_(select) {
    setObjectName(look.id + QStringLiteral("-list"));
    // Closing also deletes the popup, so it has to be created with new, and its holder needs a
    // pointer that notices the deletion.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    if (look.search) {
        filter_ = new QLineEdit(this);
        filter_->setObjectName(look.id + QStringLiteral("-search"));
        filter_->setPlaceholderText(*look.search);
        filter_->setAccessibleName(*look.search);
        column->addWidget(filter_);
        connect(filter_, &QLineEdit::textChanged, this, &ChoiceList::apply_filter);
        // Enter in the field takes the first entry the filter keeps that can be chosen.
        connect(filter_, &QLineEdit::returnPressed, this, [this] {
            // With row 0 hidden and row 1 disabled, row 2 is taken. When no row qualifies, the
            // list stays open.
            for (int row = 0; row < entries_->count(); ++row) {
                const QListWidgetItem* item = entries_->item(row);
                if (!item->isHidden() && (item->flags() & Qt::ItemIsEnabled)) {
                    choose_row(row);
                    return;
                }
            }
        });
    }
    entries_ = new QListWidget(this);
    entries_->setObjectName(look.id + QStringLiteral("-entries"));
    entries_->setAccessibleName(look.accessible_name);
    entries_->setFrameShape(QFrame::NoFrame);
    for (const model::agents::Choice& choice : select_.entries) {
        auto* item = new QListWidgetItem(look::qs(choice.label), entries_);
        item->setData(value_role, look::qs(choice.value));
        item->setFlags(choice.disabled ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    if (select_.selected) {
        entries_->setCurrentRow(static_cast<int>(*select_.selected));
    }
    column->addWidget(entries_);
    connect(entries_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose_row(entries_->row(item)); });
    connect(entries_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { choose_row(entries_->row(item)); });

    // An empty list still gets the height of one row. sizeHintForRow gives -1 then, so the font
    // height plus 6 is used instead.
    const int rows = std::max(entries_->count(), 1);
    const int row_height = std::max(entries_->sizeHintForRow(0), fontMetrics().height() + 6);
    const int wanted = rows * row_height + 12 + (filter_ != nullptr ? filter_->sizeHint().height() + 4 : 0);
    // Five rows of 20 want 112, or 140 with a filter field 24 high. Twenty such rows want more
    // than a limit of 300, so the popup stays at 300 and the list scrolls.
    setFixedSize(look.list.width(), std::min(wanted, look.list.height()));
    if (filter_ != nullptr) {
        filter_->setFocus(Qt::PopupFocusReason);
    } else {
        entries_->setFocus(Qt::PopupFocusReason);
    }
}

QStringList ChoiceList::shown() const {
    QStringList values;
    for (int row = 0; row < entries_->count(); ++row) {
        if (!entries_->item(row)->isHidden()) {
            values.push_back(entries_->item(row)->data(value_role).toString());
        }
    }
    return values;
}

// The first row with the value decides: if it is disabled or hidden, nothing is chosen and no
// later row is tried.
void ChoiceList::choose(const QString& value) {
    for (int row = 0; row < entries_->count(); ++row) {
        if (entries_->item(row)->data(value_role).toString() == value) {
            choose_row(row);
            return;
        }
    }
}

void ChoiceList::apply_filter(const QString& query) {
    const std::string typed = query.toStdString();
    for (int row = 0; row < entries_->count(); ++row) {
        entries_->item(row)->setHidden(!select_.entries[static_cast<std::size_t>(row)].matches(typed));
    }
}

void ChoiceList::choose_row(int row) {
    const QListWidgetItem* item = entries_->item(row);
    // item() gives null for a row outside the list, such as -1, so that case ends here too.
    if (item == nullptr || item->isHidden() || !(item->flags() & Qt::ItemIsEnabled)) {
        return;
    }
    // The value is copied and the popup closed before the signal, so receivers find the list
    // already closed. Emitting after close() works because Qt defers the deletion to the event
    // loop.
    const QString value = item->data(value_role).toString();
    close();
    emit chosen(value);
}

} // namespace varnel_desktop::view::agents
