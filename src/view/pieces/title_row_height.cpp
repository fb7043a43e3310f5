/*
 * Sizes a strip to the title row height when built and again at each font change the strip
 * receives.
 */
#include "view/pieces/title_row_height.hpp"

#include "view/look/chrome.hpp"

#include <QEvent>
#include <QWidget>

namespace varnel_desktop::view::pieces {

TitleRowHeight::TitleRowHeight(QWidget* strip, Bound bound) : QObject(strip), strip_(strip), bound_(bound) {
    strip->installEventFilter(this);
    measure();
}

bool TitleRowHeight::eventFilter(QObject* watched, QEvent* event) {
    if (watched == strip_ &&
        (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange)) {
        measure();
    }
    return QObject::eventFilter(watched, event);
}

void TitleRowHeight::measure() {
    const int height = look::title_row_px();
    // Fixed pins minimum and maximum alike; the other bound sets only the minimum, so taller
    // content can still stretch the strip.
    if (bound_ == Fixed) {
        strip_->setFixedHeight(height);
    } else {
        strip_->setMinimumHeight(height);
    }
}

} // namespace varnel_desktop::view::pieces
