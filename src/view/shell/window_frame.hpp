#pragma once
// The main window draws its own frame: the windowing system's title bar and borders are turned off, so
// the window keeps a band of a few pixels along its edges where a press resizes it (the system does the
// resize) and the cursor shows which way, and its header carries the buttons that minimize, zoom and close
// it. The header strips move it (pieces/title_bar.hpp).
//
// Usage:
//     make_frameless(window);
//     header_layout->addWidget(window_buttons(window));

#include <Qt>
#include <functional>

class QMainWindow;
class QWidget;

namespace varnel_desktop::view::shell {

// The band's width in pixels.
inline constexpr int resize_band = 5;

using Resizer = std::function<void(Qt::Edges)>;

// `resize` starts a system resize from the grabbed edges; by default the window's own.
void make_frameless(QMainWindow& window, Resizer resize = {});

// Minimize, zoom and close for `window`, drawn in its palette's text colour; none of them drags the window.
[[nodiscard]] QWidget* window_buttons(QWidget& window);

} // namespace varnel_desktop::view::shell
