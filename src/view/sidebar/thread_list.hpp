#pragma once
// The sidebar's thread list: a list view over the rows of `sidebar::row`, drawn by a delegate (the open bar,
// the unread dot, the just-left tint, the watch mark, the meta line and the status), with the rows' short
// animations on an injectable clock.
//
// Usage:
//     auto* list = new ThreadList(animations_clock, parent);
//     list->set_rows(rows, palette, theme, now);
//     connect(list, &ThreadList::row_clicked, view, [](const QString& id) { … open it … });

#include "view/look/theme.hpp"
#include "view/model/sidebar/animations.hpp"
#include "view/model/sidebar/sidebar.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <vector>

namespace varnel_desktop::view::sidebar {

inline constexpr std::chrono::milliseconds left_fade{300};
inline constexpr std::chrono::milliseconds leave_fade{280};
inline constexpr int row_max_height = 140;
inline constexpr int row_spacing = 4;

class ThreadListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { ElementIdRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void set_rows(std::vector<model::sidebar::Row> rows);
    const std::vector<model::sidebar::Row>& rows() const { return rows_; }
    const model::sidebar::Row* row_at(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<model::sidebar::Row> rows_;
};

// Where the parts of one row go.
struct RowGeometry {
    QRect bar;
    QRect dot; // empty unless unread
    QRect title;
    QRect watch; // empty unless on the watch
    QRect meta;
    QRect status; // empty without a status
};

// `status_width` is the width the status label needs.
RowGeometry row_geometry(const QRect& row, const model::sidebar::Row& data, const QFontMetrics& title,
                         const QFontMetrics& meta, int status_width);

class ThreadRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    ThreadRowDelegate(model::sidebar::Animations& animations, QObject* parent = nullptr);

    void set_look(const model::look::Palette& palette, const look::Theme& theme,
                  varnel::time::Clock::time_point now);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The row's height at rest and its height now (a leaving row shrinks to nothing).
    int natural_height() const;
    int height_now(const model::sidebar::Row& row) const;
    // Eased progress of the row's just-left tint and of its leaving, 1 when none runs.
    double tint_progress(const model::sidebar::Row& row) const;
    double leave_progress(const model::sidebar::Row& row) const;

private:
    QFont title_font(const QFont& base, bool unread) const;
    QFont meta_font(const QFont& base) const;

    model::sidebar::Animations* animations_;
    model::look::Palette palette_{};
    QColor accent_;
    QColor ring_;
    QColor foreground_;
    varnel::time::Clock::time_point now_{};
};

class ThreadList final : public QListView {
    Q_OBJECT

public:
    explicit ThreadList(std::function<model::sidebar::Animations::Clock::time_point()> clock =
                            model::sidebar::Animations::Clock::now,
                        QWidget* parent = nullptr);

    void set_rows(std::vector<model::sidebar::Row> rows, const model::look::Palette& palette,
                  const look::Theme& theme, varnel::time::Clock::time_point now);
    ThreadListModel& model_rows() { return model_; }
    ThreadRowDelegate& delegate() { return delegate_; }
    model::sidebar::Animations& animations() { return animations_; }
    // Moves the animations one frame (the frame timer calls it; tests call it after moving their clock).
    void tick();

signals:
    void row_clicked(const QString& id);
    // Secondary click on a row that is not leaving.
    void menu_requested(const QString& id, const QPoint& global);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void keep_drawn_keys();

    model::sidebar::Animations animations_;
    ThreadListModel model_;
    ThreadRowDelegate delegate_;
    QTimer frames_;
};

} // namespace varnel_desktop::view::sidebar
