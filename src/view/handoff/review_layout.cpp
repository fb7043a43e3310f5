/*
 * Places a source widget and an optional drawer in one of three ways: the source alone, one above
 * the other, or side by side in a splitter. `place` is the centre: it asks for the arrangement
 * that fits the current width, moves the two boxes into or out of the splitter, and sets their
 * sizes. It runs when the drawer or its edge colour changes and at every resize. In the split, the
 * drawer's width is read from the `WidthStore`, and a finished drag writes it back there.
 */
#include "view/handoff/review_layout.hpp"

#include "view/model/handoff/drawer_placement.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QSplitter>
#include <QTimer>
#include <cmath>

namespace varnel_desktop::view::handoff {

namespace placement = model::handoff;

namespace {

// Rounds to the nearest pixel, halves away from zero: 320.5 becomes 321, where a plain cast would
// give 320.
int whole(float points) {
    return static_cast<int>(std::lround(points));
}

QWidget* box(const QString& name, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    return widget;
}

} // namespace

// The column and the edge are built on `drawer_box_`, so that member has to be declared before
// them. Both boxes start outside the splitter, and `place` moves them in when there is room.
ReviewLayout::ReviewLayout(QWidget* source, WidthStore store, QWidget* parent)
    : QWidget(parent), source_box_(box(QStringLiteral("handoff-source"), this)),
      drawer_box_(box(QStringLiteral("handoff-drawer"), this)),
      drawer_column_(new QBoxLayout(QBoxLayout::TopToBottom, drawer_box_)), edge_(new QWidget(drawer_box_)),
      split_(new QSplitter(Qt::Horizontal, this)), store_(std::move(store)) {
    setObjectName(QStringLiteral("handoff-review-layout"));
    auto* source_column = new QVBoxLayout(source_box_);
    source_column->setContentsMargins(0, 0, 0, 0);
    source_column->addWidget(source);
    drawer_column_->setContentsMargins(0, 0, 0, 0);
    drawer_column_->setSpacing(0);
    edge_->setAutoFillBackground(true);
    drawer_column_->addWidget(edge_);
    split_->setObjectName(QStringLiteral("handoff-split"));
    // Keeps a drag from shrinking either side to nothing; it stops at the minimum widths set in
    // `place_split`.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    split_->hide();
    drawer_box_->hide();
}

// Null takes the drawer away. A repeated call with the same drawer and colour does nothing, so it
// does not place the panes again and reset their widths.
void ReviewLayout::show_drawer(QWidget* drawer, const QColor& edge) {
    QPalette colours = edge_->palette();
    const bool same_edge = colours.color(QPalette::Window) == edge;
    if (drawer == drawer_ && same_edge) {
        return;
    }
    colours.setColor(QPalette::Window, edge);
    edge_->setPalette(colours);
    if (drawer_ && drawer_ != drawer) {
        // The previous drawer is hidden but stays in the column, so it can be shown again later.
        // The `indexOf` check below then keeps it from being added twice.
        drawer_->hide();
    }
    drawer_ = drawer;
    if (drawer != nullptr) {
        if (drawer_column_->indexOf(drawer) < 0) {
            drawer_column_->addWidget(drawer, 1);
        }
        drawer->show();
    }
    place();
}

// Does nothing unless the panes are side by side, as there is no divider to move otherwise.
void ReviewLayout::step(float step) {
    const auto available = static_cast<float>(width());
    if (placement::arrangement(drawer_ != nullptr, available) != placement::Arrangement::split) {
        return;
    }
    const QList<int> sizes = split_->sizes();
    const std::optional<float> current =
        sizes.size() >= 2 ? std::optional<float>(static_cast<float>(sizes[1])) : std::nullopt;
    const int drawer = whole(placement::stepped_drawer_width(available, current, step));
    // The divider's pixel is taken off first so that the parts add up: at width 1200 with a drawer
    // of 400 the thread gets 799, and 799 + 1 + 400 is 1200.
    split_->setSizes({width() - split_->handleWidth() - drawer, drawer});
}

void ReviewLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool ReviewLayout::eventFilter(QObject* watched, QEvent* event) {
    // The split says nothing when a drag ends: its handle's release is that moment. The handle has moved
    // the divider for the last time once the release is handled.
    if (watched == split_->handle(1) && event->type() == QEvent::MouseButtonRelease) {
        QTimer::singleShot(0, this, &ReviewLayout::save_dragged_width);
    }
    // The event is passed on, so the handle still handles the release itself.
    return QWidget::eventFilter(watched, event);
}

void ReviewLayout::place() {
    const auto arrangement = placement::arrangement(drawer_ != nullptr, static_cast<float>(width()));
    const bool split = arrangement == placement::Arrangement::split;
    // Comparing parents makes the move happen just when the arrangement changes. `handle(1)` is
    // the divider between the two panes, so the filter is installed after both have been inserted.
    if (split && source_box_->parentWidget() != split_) {
        split_->insertWidget(0, source_box_);
        split_->insertWidget(1, drawer_box_);
        split_->handle(1)->installEventFilter(this);
    } else if (!split && source_box_->parentWidget() != this) {
        source_box_->setParent(this);
        drawer_box_->setParent(this);
    }
    split_->setVisible(split);
    // `setParent` hides a widget, so after leaving the splitter the boxes must be shown again.
    source_box_->show();
    drawer_box_->setVisible(arrangement != placement::Arrangement::thread_only);
    switch (arrangement) {
    case placement::Arrangement::thread_only:
        source_box_->setGeometry(rect());
        break;
    case placement::Arrangement::stacked:
        place_stacked(width(), height());
        break;
    case placement::Arrangement::split:
        place_split(width());
        break;
    }
}

void ReviewLayout::place_split(int width) {
    const auto available = static_cast<float>(width);
    const int smallest = whole(placement::smallest_pane);
    // The divider's pixel counts as the thread's, so that the two smallest panes fit the threshold's width.
    source_box_->setMinimumWidth(smallest - split_->handleWidth());
    drawer_box_->setMinimumWidth(smallest);
    drawer_box_->setMaximumWidth(whole(placement::largest_drawer_width(available)));
    // The edge becomes a line one pixel wide at the drawer's left, next to the thread.
    drawer_column_->setDirection(QBoxLayout::LeftToRight);
    edge_->setMinimumSize(1, 0);
    edge_->setMaximumSize(1, QWIDGETSIZE_MAX);
    // `read` may be unset; the width is then worked out as if none had been stored.
    const int drawer = whole(placement::drawer_width(available, store_.read ? store_.read() : std::nullopt));
    // The geometry comes before the sizes, since a splitter fits the sizes it is given to the
    // width it has at that moment.
    split_->setGeometry(rect());
    split_->setSizes({width - split_->handleWidth() - drawer, drawer});
}

// First lifts the width limits left by `place_split`, which would otherwise still hold here. No
// layout manages the boxes in this arrangement, so they are placed by hand: with height 800 and a
// thread of 500, the drawer starts at 500 and is 300 high.
void ReviewLayout::place_stacked(int width, int height) {
    source_box_->setMinimumWidth(0);
    drawer_box_->setMinimumWidth(0);
    drawer_box_->setMaximumWidth(QWIDGETSIZE_MAX);
    drawer_column_->setDirection(QBoxLayout::TopToBottom);
    edge_->setMinimumSize(0, 1);
    edge_->setMaximumSize(QWIDGETSIZE_MAX, 1);
    const int thread = placement::stacked_thread_height(height);
    source_box_->setGeometry(0, 0, width, thread);
    drawer_box_->setGeometry(0, thread, width, height - thread);
}

// Runs after the release has been handled. By then the panes may have left the splitter, so the
// sizes are checked; an unset `write` means that widths are not kept.
void ReviewLayout::save_dragged_width() {
    const QList<int> sizes = split_->sizes();
    if (sizes.size() < 2 || !store_.write) {
        return;
    }
    store_.write(static_cast<float>(sizes[1]));
}

} // namespace varnel_desktop::view::handoff
