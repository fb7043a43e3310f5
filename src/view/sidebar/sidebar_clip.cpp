/*
 * Keeps the sidebar's right edge on the pane's right edge: slide and rest set the pane's width
 * limits and whether a fixed full width applies, and place turns that into geometry, again after
 * each resize.
 */
#include "view/sidebar/sidebar_clip.hpp"

namespace varnel_desktop::view::sidebar {

SidebarClip::SidebarClip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar-pane"));
}

void SidebarClip::hold(QWidget* sidebar) {
    sidebar_ = sidebar;
    sidebar_->setParent(this);
    place();
}

void SidebarClip::slide(int shown, int full) {
    full_ = full;
    setMinimumWidth(shown);
    setMaximumWidth(shown);
    place();
}

void SidebarClip::rest(int narrowest, int widest) {
    full_.reset();
    setMinimumWidth(narrowest);
    setMaximumWidth(widest);
    place();
}

void SidebarClip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void SidebarClip::place() {
    if (sidebar_ == nullptr) {
        return;
    }
    const int full = full_.value_or(width());
    // In a pane 100 pixels wide with a full width of 260, x is -160 and the left part is cut off;
    // at rest full equals the width and x is 0.
    sidebar_->setGeometry(width() - full, 0, full, height());
}

} // namespace varnel_desktop::view::sidebar
