/*
 * Compares the open thread with the one seen last and shifts the old one into `left` when they
 * differ, counting each such departure.
 */
#include "view/model/sidebar/left_thread.hpp"

#include <utility>

namespace varnel_desktop::view::model::sidebar {

void LeftThread::see(const std::optional<std::string>& open) {
    if (current && current == open) {
        return;
    }
    if (current) {
        left = std::move(current);
        ++changes;
        // A moved-from optional still holds a value, so it has to be emptied explicitly.
        current.reset();
    }
    if (open) {
        current = open;
        // Closing a thread and then reopening it would otherwise show it as open and just left at
        // once.
        if (left == open) {
            left.reset();
        }
    }
}

} // namespace varnel_desktop::view::model::sidebar
