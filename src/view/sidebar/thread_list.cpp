/*
 * Shows the sidebar's rows and runs the timer behind their animations. Each refresh goes through
 * set_rows, which updates the delegate and the model, moves the current row if another thread was
 * opened, and ends in tick. tick asks for the rows' progress, repaints, and keeps the timer going
 * only while something moves. Clicks and keys come back out as signals carrying the row's id.
 */
#include "view/sidebar/thread_list.hpp"

#include "view/look/motion.hpp"
#include "view/look/qt_text.hpp"
#include "view/model/sidebar/row_status.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <algorithm>

namespace varnel_desktop::view::sidebar {

namespace {

// About 60 frames a second.
constexpr int frame_ms = 16;

} // namespace

ThreadList::ThreadList(std::function<model::sidebar::Animations::Clock::time_point()> clock, QWidget* parent)
    : QListView(parent), animations_(std::move(clock)), model_(this), delegate_(animations_, this) {
    setObjectName(QStringLiteral("thread-list"));
    setAccessibleName(QStringLiteral("Threads"));
    setModel(&model_);
    setItemDelegate(&delegate_);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    frames_.setInterval(frame_ms);
    connect(&frames_, &QTimer::timeout, this, &ThreadList::tick);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (const model::sidebar::Row* row = model_.row_at(index)) {
            emit row_clicked(look::qs(row->id));
        }
    });
}

void ThreadList::set_rows(std::vector<model::sidebar::Row> rows, const model::look::Palette& palette,
                          const look::Theme& theme, varnel::time::Clock::time_point now) {
    delegate_.set_look(palette, theme, now);
    model_.set_rows(std::move(rows));
    // These steps read the model's rows, so they follow the model's update; tick comes last to
    // start or stop the timer for the new rows.
    follow_open_row();
    keep_drawn_keys();
    tick();
}

void ThreadList::follow_open_row() {
    const auto& rows = model_.rows();
    const auto open = std::ranges::find_if(rows, &model::sidebar::Row::open);
    const std::string id = open == rows.end() ? std::string() : open->id;
    // A refresh with the same thread open ends here. When no row is open the remembered id becomes
    // empty, so opening the same thread later moves the current row again.
    if (id == followed_open_) {
        return;
    }
    followed_open_ = id;
    if (open != rows.end()) {
        // NoUpdate moves the current row without touching the selection.
        selectionModel()->setCurrentIndex(model_.index(static_cast<int>(open - rows.begin())),
                                          QItemSelectionModel::NoUpdate);
    }
}

void ThreadList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) {
        QListView::keyPressEvent(event);
        return;
    }
    if (const model::sidebar::Row* row = model_.row_at(currentIndex()); row != nullptr && !row->leaving) {
        emit row_clicked(look::qs(row->id));
    }
    event->accept();
}

// One row can give two keys, one for its tint and one for its leaving; these are the keys the
// delegate asks progress for.
void ThreadList::keep_drawn_keys() {
    std::set<std::string, std::less<>> drawn;
    for (const auto& row : model_.rows()) {
        if (row.left) {
            drawn.insert(row.left_key);
        }
        if (row.leaving) {
            drawn.insert(row.leave_key);
        }
    }
    animations_.keep(drawn);
}

void ThreadList::tick() {
    bool spinning = false;
    for (std::size_t i = 0; i < model_.rows().size(); ++i) {
        const model::sidebar::Row& row = model_.rows()[i];
        // Asking starts a new key's clock; a leaving row changes its height with it.
        (void)delegate_.tint_progress(row);
        if (row.leaving) {
            // The view caches its layout, so it has to be told before it asks sizeHint for the
            // smaller height.
            emit delegate_.sizeHintChanged(model_.index(static_cast<int>(i)));
        }
        spinning = spinning || (row.status && model::sidebar::label(*row.status, {}).mark.kind ==
                                                  model::look::Mark::Kind::spinner);
    }
    viewport()->update();
    // With motion turned off the delegate draws the spinner still, so it needs no frames.
    const bool moving = animations_.running() || (spinning && look::enabled());
    // set_rows calls tick too, and starting an active timer would begin its interval again, so
    // frequent refreshes could hold the next frame back.
    if (moving && !frames_.isActive()) {
        frames_.start();
    } else if (!moving) {
        frames_.stop();
    }
}

void ThreadList::contextMenuEvent(QContextMenuEvent* event) {
    const model::sidebar::Row* row = model_.row_at(indexAt(event->pos()));
    if (row == nullptr || row->leaving) {
        event->ignore();
        return;
    }
    emit menu_requested(look::qs(row->id), event->globalPos());
    event->accept();
}

} // namespace varnel_desktop::view::sidebar
