#pragma once
// The open thread's turns: one slot per capture in the thread's order, kept by capture id, so that a drawing
// changes only the slots whose capture changed and a new capture adds one slot. Each slot shows its
// capture's words and its reply; the turn's full view fills it.
//
// Usage:
//     auto* turns = new TimelineArea(parent);
//     turns->show_turns(thread);
//     turns->scroll_to_end();

#include "records/server_records.hpp"

#include <QScrollArea>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QVBoxLayout;

namespace varnel_desktop::view {

class TurnSlot final : public QWidget {
    Q_OBJECT

public:
    explicit TurnSlot(const std::string& capture_id, QWidget* parent = nullptr);
    void show_capture(const api::Capture& capture);

private:
    QLabel* said_;
    QLabel* reply_;
    std::optional<api::Capture> shown_;
};

class TimelineArea final : public QScrollArea {
    Q_OBJECT

public:
    explicit TimelineArea(QWidget* parent = nullptr);

    void show_turns(const api::Conversation& thread);
    void clear_turns();
    // The slot of a capture of the shown thread; nullptr for another.
    TurnSlot* slot(std::string_view capture_id) const;
    // Once the layout has taken the latest turns in.
    void scroll_to_end();

private:
    QWidget* column_;
    QVBoxLayout* turns_;
    std::map<std::string, TurnSlot*, std::less<>> slots_;
};

} // namespace varnel_desktop::view
