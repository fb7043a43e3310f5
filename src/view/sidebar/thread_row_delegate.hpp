#pragma once
// How the thread list draws one row: the open bar, the unread dot, the just-left tint, the watch mark, the
// meta line and the status, with the row's short animations.

#include "common/time.hpp"
#include "view/look/theme.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/sidebar/animations.hpp"
#include "view/model/sidebar/sidebar.hpp"

#include <QStyledItemDelegate>
#include <chrono>

namespace varnel_desktop::view::sidebar {

inline constexpr std::chrono::milliseconds left_fade{300};
inline constexpr std::chrono::milliseconds leave_fade{280};
inline constexpr int row_max_height = 140;
inline constexpr int row_spacing = 4;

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
    QColor focus_;
    QColor foreground_;
    varnel::time::Clock::time_point now_{};
};

} // namespace varnel_desktop::view::sidebar
