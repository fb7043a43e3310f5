#pragma once
// The card of an agent's request for approval ("approval-{id}"): what the agent wants to run and why, what
// it was doing, until when the request stands, and one button per answer it offers, in the agent's order.
// "Always allow" asks to be clicked once more ("Yes, always allow" / "Not always") before it answers. While
// an answer is under way every answer button is disabled, so a second quick click sends nothing; a failed
// answer shows "Couldn't answer it: …" under the buttons, which are enabled again.
//
// The card holds no state: its owner keeps which approval is armed, the error and the answers under way, and
// builds a new card when they change.

#include "api/server_records.hpp"
#include "view/model/look/palette.hpp"
#include "view/model/thread/format.hpp"

#include <QFrame>
#include <optional>
#include <string>

namespace varnel_desktop::view::thread {

struct ApprovalCardState {
    // "always" waits for its second click.
    bool confirming = false;
    // The last failed answer to this approval.
    std::optional<std::string> error;
    // An answer is under way, or was taken and the agent has not moved on yet.
    bool answering = false;
    // The server can be told the answer; offline the answers wait, as every action that needs it does.
    bool reachable = true;

    friend bool operator==(const ApprovalCardState&, const ApprovalCardState&) = default;
};

class ApprovalCard final : public QFrame {
    Q_OBJECT

public:
    ApprovalCard(const api::PendingApproval& approval, const ApprovalCardState& state,
                 const model::look::Palette& palette, const model::thread::Now& now,
                 QWidget* parent = nullptr);

signals:
    // The answer to send: "once", "session" or "deny" at the first click, "always" once confirmed.
    void answered(const QString& choice);
    // "Always allow" was clicked: the owner shows the confirmation.
    void always_armed();
    // "Not always" was clicked.
    void always_disarmed();

private:
    void add_answers(const api::PendingApproval& approval, const ApprovalCardState& state);
    void add_confirmation(const api::PendingApproval& approval, const ApprovalCardState& state);

    const model::look::Palette palette_;
};

} // namespace varnel_desktop::view::thread
