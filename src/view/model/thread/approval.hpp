#pragma once
// The pieces of an approval card: which choices become buttons, each button's label, style and id, the
// lines of what the agent was doing, and the one-line summary of a decision.

#include "api/server_records.hpp"
#include "view/model/thread/format.hpp"

#include <string>
#include <vector>

namespace varnel_desktop::view::model::thread {

// The choices this build knows, in the server's order; any other word is dropped.
std::vector<api::ApprovalChoice> offered(const std::vector<api::Said<api::ApprovalChoice>>& choices);

struct Button {
    enum class Style { primary, ghost, outline };
    std::string label;
    Style style = Style::ghost;
    std::string id; // "approval-{choice}-{approval id}"

    friend bool operator==(const Button&, const Button&) = default;
};

// A word this build does not know is its own label.
Button button(const api::Said<api::ApprovalChoice>& choice, std::string_view approval_id);
// One button per offered choice of the approval, in order.
std::vector<Button> buttons(const api::PendingApproval& approval);
// "· {entry}".
std::string recent_line(std::string_view entry);

// "Approved once from Apple Watch, 3:07 PM"; "Denied — no answer" after a time-out.
std::string decision_summary(const api::ApprovalDecision& decision, const thread::Now& now);

} // namespace varnel_desktop::view::model::thread
