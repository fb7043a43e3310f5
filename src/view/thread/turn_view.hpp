#pragma once
// One turn of a thread ("turn-{capture id}"): a header line (who, when, how it arrived, its state, "As said"
// and copy), the words in a box, then by the reply status the waiting, draft, working, reply, cancelled or
// failed block, the approval card while the agent asks, the decision once it was answered, and a finished
// turn's kept steps. Texts that are done are read-only Markdown; text still being written is plain, with a
// caret.
//
// The view holds no state of its own: `show_turn` gives it everything it shows, and it builds itself anew
// only when that changed. Its buttons only say what was clicked; the owner acts.

#include "api/server_records.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/thread/format.hpp"
#include "view/model/thread/steps.hpp"
#include "view/thread/approval_card.hpp"

#include <QFrame>
#include <optional>

namespace varnel_desktop::view::thread {

struct TurnInputs {
    api::Capture capture;
    // The turn's live activity, while the agent works on it.
    std::optional<api::AgentActivity> activity;
    bool as_said = false;
    bool steps_open = false;
    // The kept steps; none before a fetch was started.
    std::optional<model::thread::Kept> kept;
    ApprovalCardState approval;
    model::look::Palette palette;
    // Whether the server can be reached: the buttons that ask it for something are offered only then.
    bool reachable = true;

    friend bool operator==(const TurnInputs&, const TurnInputs&) = default;
};

class TurnView final : public QFrame {
    Q_OBJECT

public:
    explicit TurnView(QWidget* parent = nullptr);

    // Rebuilds the turn when `inputs` differ from what it shows.
    void show_turn(const TurnInputs& inputs, const model::thread::Now& now);
    const std::optional<TurnInputs>& shown() const { return shown_; }

signals:
    void as_said_toggled();
    void steps_toggled();
    // A draft's "Send" (true) or "Discard" (false).
    void draft_chosen(bool send);
    // A waiting turn's "Retry now" (true) or "Cancel" (false).
    void waiting_chosen(bool retry);
    // "Connect an agent": Settings, on the Connectors page.
    void connect_agent();
    // The approval card's answer, and its "always" confirmation.
    void approval_answered(const QString& choice);
    void always_armed();
    void always_disarmed();

private:
    QWidget* build(const TurnInputs& inputs, const model::thread::Now& now);

    std::optional<TurnInputs> shown_;
    QWidget* body_ = nullptr;
};

} // namespace varnel_desktop::view::thread
