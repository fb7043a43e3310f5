#pragma once
// The open thread's turns, one `TurnView` per capture in the thread's order, kept by capture id so that a
// change rebuilds only the turns it touches. It owns what the window remembers about turns
// (model/thread/turn_state.hpp) for as long as it lives, answers approvals and fetches kept steps itself,
// each request off the GUI thread, and redraws once per burst of changes.
//
// Usage:
//     auto* turns = new TurnList(server, palette, this);   // inside the "messages" scroll area
//     turns->show_thread(open);                             // every time the open thread changes, or nullptr
//     turns->set_activity(activity);                        // the feed's live activities, by capture id
//     turns->set_live(true);                                // the feed connected (again)
//     turns->capture_updated(capture.id);                   // every capture event of the feed
//     connect(turns, &TurnList::draft_requested, …);        // the draft and waiting actions are the window's

#include "api/server_records.hpp"
#include "view/link/server_link.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/thread/format.hpp"
#include "view/model/thread/turn_state.hpp"
#include "view/pieces/window_now.hpp"

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QVBoxLayout;

namespace varnel_desktop::view::thread {

class TurnView;

using Activities = std::map<std::string, api::AgentActivity, std::less<>>;

class TurnList final : public QWidget {
    Q_OBJECT

public:
    TurnList(link::ServerLink server, const model::look::Palette& palette, QWidget* parent = nullptr,
             std::function<model::thread::Now()> now = pieces::window_now);

    // The thread whose turns are shown; none shows no turn.
    void show_thread(const api::Conversation* open);
    void set_activity(Activities activity);
    // Kept steps are fetched only while the feed is live; failed ones again when it comes back.
    void set_live(bool live);
    // Whether the server can be reached: the turns offer their requests to it only then.
    void set_reachable(bool reachable);
    // The capture changed on the server: its kept steps are fetched afresh.
    void capture_updated(const QString& capture_id);
    void set_palette(const model::look::Palette& palette);

    const model::thread::TurnState& state() const { return state_; }

signals:
    // A draft's Send (true) or Discard (false).
    void draft_requested(const QString& capture_id, bool send);
    // A waiting turn's Retry now (true) or Cancel (false).
    void waiting_requested(const QString& capture_id, bool retry);
    // "Connect an agent" on a waiting turn.
    void connect_agent_requested();

private:
    void schedule();
    void sync();
    void place_turns();
    void start_fetches();
    TurnView* make_turn(const std::string& capture_id);
    void answer(const std::string& capture_id, const QString& choice);

    link::ServerLink server_;
    model::look::Palette palette_;
    std::function<model::thread::Now()> now_;
    std::optional<api::Conversation> open_;
    Activities activity_;
    bool live_ = false;
    bool reachable_ = true;
    model::thread::TurnState state_;
    std::map<std::string, TurnView*, std::less<>> turns_;
    QVBoxLayout* column_ = nullptr;
    bool scheduled_ = false;
};

} // namespace varnel_desktop::view::thread
