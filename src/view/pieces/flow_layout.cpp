/*
 * Places widgets in a row and wraps to a new line when the next one does not fit. `arrange` does
 * the walk both for measuring, when called by `heightForWidth`, and for placing, when called by
 * `setGeometry`, so the reported height and the drawn lines follow the same breaks. Empty items,
 * such as hidden widgets, take no room and no gap.
 */
#include "view/pieces/flow_layout.hpp"

#include <QWidget>
#include <algorithm>

namespace varnel_desktop::view::pieces {

FlowLayout::FlowLayout(int gap, QWidget* parent) : QLayout(parent), gap_(gap) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item; // a layout owns its items; their widgets belong to the parent widget
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    // `value` gives a null pointer for an index out of range, which is how Qt's layout code finds
    // the end of the items.
    return items_.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

// As narrow as its widest item: any narrower and that item would be cut.
QSize FlowLayout::minimumSize() const {
    QSize least;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) {
            least = least.expandedTo(item->minimumSize());
        }
    }
    const QMargins margins = contentsMargins();
    return least + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// All on one line.
QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize hint = item->sizeHint();
        width += hint.width() + (shown++ > 0 ? gap_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const {
    const QRect inside = rect.marginsRemoved(contentsMargins());
    int x = inside.x();
    int y = inside.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) {
            continue;
        }
        // An item wider than the line is narrowed to it, so it does not run past the edge.
        const QSize hint = item->sizeHint().boundedTo(QSize(inside.width(), item->sizeHint().height()));
        // `right()` is one less than the true edge, hence the + 1. At width 100 with a gap of 8,
        // two items of 46 fit exactly (54 + 46 = 100), while two of 47 give 55 + 47 = 102 and
        // wrap. The first item of a line never wraps, however wide.
        if (x > inside.x() && x + hint.width() > inside.right() + 1) {
            x = inside.x();
            y += line_height + gap_;
            line_height = 0;
        }
        if (place) {
            item->setGeometry(QRect(QPoint(x, y), hint));
        }
        x += hint.width() + gap_;
        line_height = std::max(line_height, hint.height());
    }
    // `y` started below the top margin, so only the bottom one is added here.
    return y + line_height - rect.y() + contentsMargins().bottom();
}

} // namespace varnel_desktop::view::pieces
