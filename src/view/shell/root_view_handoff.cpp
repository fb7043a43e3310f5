// The root view's review drawers: one per thread whose drawer was opened, the open thread's shown with it in
// the conversation area, the others kept hidden with what the user entered until their thread is deleted.

#include "prefs/changes.hpp"
#include "view/handoff/review_drawer.hpp"
#include "view/handoff/review_layout.hpp"
#include "view/look/chrome.hpp"
#include "view/model/state/feed.hpp"
#include "view/shell/root_view.hpp"
#include "view/thread/conversation_pane.hpp"

namespace varnel_desktop::view::shell {

void RootView::build_review_area(QWidget* parent) {
    review_ = new handoff::ReviewLayout(
        pane_,
        {.read = [this]() -> std::optional<float> { return prefs_->get().handoff_width; },
         .write =
             [this](float width) {
                 // A failed save is reported by the preferences' own update; the next drag stores it again.
                 (void)prefs_->update(prefs::changes::handoff_width(width));
             }},
        parent);
}

handoff::ReviewDrawer* RootView::handoff_drawer(const std::string& thread_id) const {
    const auto found = handoffs_.find(thread_id);
    return found == handoffs_.end() ? nullptr : found->second;
}

void RootView::open_handoff(const std::string& thread_id) {
    if (state_.thread(thread_id) == nullptr) {
        return;
    }
    if (handoff::ReviewDrawer* drawer = handoff_drawer(thread_id)) {
        drawer->load();
    } else {
        drawer = new handoff::ReviewDrawer(thread_id, server_link(), look::status_palette(options_.theme()),
                                           review_);
        // Queued: the drawer asks from inside one of its own actions.
        connect(drawer, &handoff::ReviewDrawer::close_requested, this, &RootView::close_handoff,
                Qt::QueuedConnection);
        connect(drawer, &handoff::ReviewDrawer::step_requested, review_, &handoff::ReviewLayout::step);
        handoffs_.emplace(thread_id, drawer);
    }
    state_.handoff_for = thread_id;
    redraw();
}

void RootView::close_handoff() {
    state_.handoff_for.reset();
    model::state::reselect(state_);
    redraw();
}

void RootView::forget_handoff(const std::string& thread_id) {
    const auto found = handoffs_.find(thread_id);
    if (found != handoffs_.end()) {
        found->second->deleteLater();
        handoffs_.erase(found);
    }
}

void RootView::hide_leaving_drawer() {
    if (!state_.handoff_for || state_.handoff_for == state_.selected) {
        return;
    }
    if (handoff::ReviewDrawer* drawer = handoff_drawer(*state_.handoff_for)) {
        drawer->hide_connection_form();
    }
}

void RootView::show_handoff(const model::look::Palette& palette) {
    handoff::ReviewDrawer* drawer = state_.handoff_for ? handoff_drawer(*state_.handoff_for) : nullptr;
    if (drawer != nullptr) {
        drawer->show_palette(palette);
    }
    review_->show_drawer(drawer, look::qcolor(palette, model::look::Field::border));
}

} // namespace varnel_desktop::view::shell
