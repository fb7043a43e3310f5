#pragma once
// The open thread's turns in the scrolling list "messages": the turn list (turn_list.hpp) inside a scroll
// area that can be scrolled to the latest turn. While the user is at the end, the end stays in view as the
// turns grow (a reply streaming in, steps, an approval card); once they scroll up, it stays where they put
// it.
//
// Usage:
//     auto* turns = new TimelineArea(server, palette, parent);
//     turns->list().show_thread(&thread);
//     turns->scroll_to_end();

#include "view/link/server_link.hpp"
#include "view/model/look/palette.hpp"
#include "view/thread/turn_list.hpp"

#include <QScrollArea>

namespace varnel_desktop::view::thread {

class TimelineArea final : public QScrollArea {
    Q_OBJECT

public:
    TimelineArea(link::ServerLink server, const model::look::Palette& palette, QWidget* parent = nullptr);

    TurnList& list() { return *list_; }
    // Once the layout has taken the latest turns in.
    void scroll_to_end();

private:
    TurnList* list_;
    bool at_end_ = true;
};

} // namespace varnel_desktop::view::thread
