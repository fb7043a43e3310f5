#include "view/sidebar/thread_list_model.hpp"

#include "view/look/qt_text.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace varnel_desktop::view::sidebar {

// The rows change as the view can follow them: gone rows removed, moved ones moved, new ones inserted and
// changed ones changed, so that a refresh of many threads redraws only what changed and keeps the current
// row, the selection and the scroll position.
void ThreadListModel::set_rows(std::vector<model::sidebar::Row> rows) {
    remove_rows_not_in(rows);
    place_rows_as_in(rows);
    change_rows_to(std::move(rows));
}

void ThreadListModel::remove_rows_not_in(const std::vector<model::sidebar::Row>& rows) {
    std::unordered_set<std::string_view> wanted;
    for (const auto& row : rows) {
        wanted.insert(row.id);
    }
    for (int last = static_cast<int>(rows_.size()) - 1; last >= 0; --last) {
        if (wanted.contains(rows_[static_cast<std::size_t>(last)].id)) {
            continue;
        }
        int first = last;
        while (first > 0 && !wanted.contains(rows_[static_cast<std::size_t>(first - 1)].id)) {
            --first;
        }
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first;
    }
}

void ThreadListModel::place_rows_as_in(const std::vector<model::sidebar::Row>& rows) {
    // Of the new rows, those already shown (the views point into `rows`, which stays as it is; the shown
    // rows move around below).
    std::unordered_set<std::string_view> shown;
    for (const auto& row : rows_) {
        shown.insert(row.id);
    }
    std::unordered_set<std::string_view> present;
    for (const auto& row : rows) {
        if (shown.contains(row.id)) {
            present.insert(row.id);
        }
    }
    shown.clear();
    for (std::size_t at = 0; at < rows.size();) {
        const std::string& id = rows[at].id;
        if (at < rows_.size() && rows_[at].id == id) {
            ++at;
            continue;
        }
        const auto found = std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(at), rows_.end(),
                                        [&](const model::sidebar::Row& row) { return row.id == id; });
        const int to = static_cast<int>(at);
        if (found != rows_.end()) {
            const int from = static_cast<int>(found - rows_.begin());
            beginMoveRows({}, from, from, {}, to);
            model::sidebar::Row moved = std::move(*found);
            rows_.erase(found);
            rows_.insert(rows_.begin() + to, std::move(moved));
            endMoveRows();
            ++at;
            continue;
        }
        // New threads side by side go in at once (all of them, the first time).
        std::size_t end = at + 1;
        while (end < rows.size() && !present.contains(rows[end].id)) {
            ++end;
        }
        beginInsertRows({}, to, static_cast<int>(end) - 1);
        rows_.insert(rows_.begin() + to, rows.begin() + static_cast<std::ptrdiff_t>(at),
                     rows.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
        at = end;
    }
    if (rows_.size() > rows.size()) { // only when an id came twice before
        beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size()) - 1);
        rows_.resize(rows.size());
        endRemoveRows();
    }
}

void ThreadListModel::change_rows_to(std::vector<model::sidebar::Row> rows) {
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (rows_[at] == rows[at]) {
            continue;
        }
        rows_[at] = std::move(rows[at]);
        const QModelIndex changed = index(static_cast<int>(at));
        emit dataChanged(changed, changed);
    }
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
