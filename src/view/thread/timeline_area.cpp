/*
 * Keeps the turn list in a scroll area pinned to its end through `at_end_`: value changes record
 * whether the bar stands at its maximum, and range changes move it there if it did.
 */
#include "view/thread/timeline_area.hpp"

#include <QScrollBar>
#include <QTimer>

namespace varnel_desktop::view::thread {

TimelineArea::TimelineArea(link::ServerLink server, const model::look::Palette& palette, QWidget* parent)
    : QScrollArea(parent), list_(new TurnList(std::move(server), palette)) {
    setObjectName(QStringLiteral("messages"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContentsMargins(24, 16, 24, 16);
    setWidget(list_);
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { at_end_ = value >= bar->maximum(); });
    // New turns raise the maximum but not the value, so `at_end_` still tells how it was before:
    // 500 of 500 follows to 620, while 300 stays.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (at_end_) {
            bar->setValue(maximum);
        }
    });
}

void TimelineArea::scroll_to_end() {
    // The turns are laid out once the event loop runs; scroll after that.
    QTimer::singleShot(0, this, [this] { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); });
}

} // namespace varnel_desktop::view::thread
