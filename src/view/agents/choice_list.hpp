#pragma once
// The open list of a ChoiceSelect, a popup of its own: the entries in order, disabled ones greyed and not
// choosable, and, when the select has one, a filter field above them that keeps the entries whose labels
// contain what is typed. A click or Enter on an enabled entry reports its value.

#include "view/model/agents/choice.hpp"

#include <QFrame>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

class QLineEdit;
class QListWidget;

namespace varnel_desktop::view::agents {

struct SelectLook {
    QString id;
    QString accessible_name;
    std::optional<QString> search; // the filter field's placeholder; none: no filter field
    QSize list;                    // the open list's width and greatest height; empty: the button's width
};

class ChoiceList final : public QFrame {
    Q_OBJECT

public:
    ChoiceList(const model::agents::Select& select, const SelectLook& look, QWidget* parent);

    // The filter field; none for a list without one.
    QLineEdit* filter() const { return filter_; }
    QListWidget* entries() const { return entries_; }
    // The values of the entries the filter keeps, in order.
    QStringList shown() const;
    // Chooses the entry with this value as a click would: nothing for a disabled or hidden one.
    void choose(const QString& value);

signals:
    void chosen(const QString& value);

private:
    void apply_filter(const QString& query);
    void choose_row(int row);

    model::agents::Select select_;
    QLineEdit* filter_ = nullptr;
    QListWidget* entries_ = nullptr;
};

} // namespace varnel_desktop::view::agents
