#pragma once
// The window's header strips act as its title bar (the window has no system frame): a single press then a
// move with the primary button down starts a system window move, a double press zooms. Only the first move
// after a single press may start a move, so a press that is never followed by a move leaves nothing armed
// once released, and a second move without a new press starts nothing.

namespace varnel_desktop::view::model::shell {

class TitleDrag {
public:
    enum class Press { Nothing, Zoom };

    // A primary-button press on the strip with the platform's click count (1 for a single press).
    [[nodiscard]] Press press(int click_count) {
        armed_ = click_count == 1;
        return click_count == 2 ? Press::Zoom : Press::Nothing;
    }

    // A pointer move over the strip; true when it starts the window move.
    [[nodiscard]] bool move(bool primary_down) {
        const bool was_armed = armed_;
        armed_ = false;
        return was_armed && primary_down;
    }

    void release() { armed_ = false; }

private:
    bool armed_ = false;
};

} // namespace varnel_desktop::view::model::shell
