/*
 * Owns the displayed rows and gives attached views precise change signals by running three passes
 * over a new list: remove, place, then change.
 */
#pragma once
// The thread list's rows as Qt's item model: one item per `sidebar::row`, its element id under
// `ElementIdRole`.

#include "view/model/sidebar/sidebar.hpp"

#include <QAbstractListModel>
#include <vector>

namespace varnel_desktop::view::sidebar {

class ThreadListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { ElementIdRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void set_rows(std::vector<model::sidebar::Row> rows);
    const std::vector<model::sidebar::Row>& rows() const { return rows_; }
    // Null for an invalid or out-of-range index; otherwise a pointer into rows_, good only until
    // the next set_rows.
    const model::sidebar::Row* row_at(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void remove_rows_not_in(const std::vector<model::sidebar::Row>& rows);
    void place_rows_as_in(const std::vector<model::sidebar::Row>& rows);
    // Compares by position, so it relies on the earlier passes having given rows_ the same length
    // and order.
    void change_rows_to(std::vector<model::sidebar::Row> rows);

    std::vector<model::sidebar::Row> rows_;
};

} // namespace varnel_desktop::view::sidebar
