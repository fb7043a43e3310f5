#include "view/sidebar/thread_list_model.hpp"

#include "view/look/qt_text.hpp"

#include <algorithm>

namespace varnel_desktop::view::sidebar {

void ThreadListModel::set_rows(std::vector<model::sidebar::Row> rows) {
    const bool same_threads =
        std::ranges::equal(rows, rows_, {}, &model::sidebar::Row::id, &model::sidebar::Row::id);
    if (same_threads) {
        rows_ = std::move(rows);
        if (!rows_.empty()) {
            emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
        }
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

const model::sidebar::Row* ThreadListModel::row_at(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(index.row())];
}

int ThreadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ThreadListModel::data(const QModelIndex& index, int role) const {
    const model::sidebar::Row* row = row_at(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return look::qs(row->title);
    case Qt::AccessibleDescriptionRole:
        return look::qs(row->description);
    case ElementIdRole:
        return look::qs(row->id);
    default:
        return {};
    }
}

} // namespace varnel_desktop::view::sidebar
