/*
 * Stacks the main widget above a pane holding the composer, setting their geometry by hand instead
 * of through a layout of its own. place() does all the positioning and runs on construction, on
 * each resize and whenever a layout request reaches this widget or the pane.
 */
#include "view/thread/source_layout.hpp"

#include "view/model/thread/pane_layout.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace varnel_desktop::view::thread {

// Both widgets are given new parents here and must not be null.
SourceLayout::SourceLayout(QWidget* main, QWidget* composer, QWidget* parent)
    : QWidget(parent), main_(main), pane_(new QWidget(this)) {
    setObjectName(QStringLiteral("source-layout"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pane_->setObjectName(QStringLiteral("source-composer-pane"));
    auto* pane_layout = new QVBoxLayout(pane_);
    pane_layout->setContentsMargins(0, 0, 0, 0);
    // The column's cap wins over what the composer asks for.
    pane_layout->setSizeConstraint(QLayout::SetNoConstraint);
    composer->setParent(pane_);
    pane_layout->addWidget(composer);
    main_->setParent(this);
    // The pane's own layout hears first when the composer wants another height.
    pane_->installEventFilter(this);
    place();
}

// With no layout of its own, the widget has to work out its hint: 400 by 300 over 500 by 80 gives
// 500 by 380.
QSize SourceLayout::sizeHint() const {
    const QSize main = main_->sizeHint();
    const QSize pane = pane_->sizeHint();
    return {std::max(main.width(), pane.width()), main.height() + pane.height()};
}

bool SourceLayout::event(QEvent* event) {
    // The composer asked for another height (its text grew, say).
    if (event->type() == QEvent::LayoutRequest) {
        place();
    }
    return QWidget::event(event);
}

bool SourceLayout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pane_ && event->type() == QEvent::LayoutRequest) {
        place();
    }
    // The event is only observed, so the pane's own layout still receives it.
    return QWidget::eventFilter(watched, event);
}

void SourceLayout::resizeEvent(QResizeEvent* event) {
    place();
    QWidget::resizeEvent(event);
}

// With a height of 600 split into 400 and 200, the pane starts at y 400, directly under the main
// widget.
void SourceLayout::place() {
    const model::thread::PaneSizes sizes = model::thread::pane_sizes(height(), pane_->sizeHint().height());
    main_->setGeometry(0, 0, width(), sizes.main);
    pane_->setGeometry(0, sizes.main, width(), sizes.composer);
}

SourceLayout* source_layout(QWidget* main, QWidget* composer, QWidget* parent) {
    return new SourceLayout(main, composer, parent);
}

} // namespace varnel_desktop::view::thread
