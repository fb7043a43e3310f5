#pragma once
// The order Tab takes through the main window, as it is laid out: the sidebar (the sidebar's button first),
// then the header strip with the window's buttons, then the timeline or whatever fills the pane, then the
// composer; Shift+Tab the other way, each end leading round to the other. Within each part the widgets go
// in the order they were made, which is the order they are laid out in.

#include <QWidget>
#include <vector>

namespace varnel_desktop::view::shell {

// Every widget of `window` that Tab stops at now, in order.
std::vector<QWidget*> tab_stops(QWidget& window);

// Moves the focus to the next (or previous) stop of `window` from the focused widget; false when there is
// no stop at all.
bool focus_next_stop(QWidget& window, bool next);

} // namespace varnel_desktop::view::shell
