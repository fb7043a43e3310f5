#pragma once
// The window has no system frame, so its header strips are its title bar: a press and a move on a strip
// move the window (the system does the move), a double press zooms it. Controls inside a strip are marked
// `no_drag` so that pressing them never moves the window, and the thread's title is marked `title_text` so
// that its double press stays its own (it starts a rename) while a single press still drags.
//
// Usage:
//     const auto mover = system_mover(window);
//     make_title_bar(*header, mover);
//     no_drag(*header_button);

#include <memory>

class QWidget;

namespace varnel_desktop::view::pieces {

// What a strip does to its window; tests count the calls instead.
class WindowMover {
public:
    virtual ~WindowMover() = default;
    virtual void start_move() = 0;
    virtual void zoom() = 0;
};

// Moves `window` through the windowing system and zooms it by toggling maximized. It must outlive no one:
// it holds only a guarded pointer to the window.
[[nodiscard]] std::shared_ptr<WindowMover> system_mover(QWidget& window);

// From now on `strip` (and whatever inside it leaves presses to it) acts as the title bar.
void make_title_bar(QWidget& strip, std::shared_ptr<WindowMover> mover);

void no_drag(QWidget& control);
void title_text(QWidget& title);

} // namespace varnel_desktop::view::pieces
