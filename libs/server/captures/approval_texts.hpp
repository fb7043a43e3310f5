#pragma once
// The texts of approvals and the list of recent decisions. An agent's request to run something is shown as a
// card with its reason and its choices; once answered (or timed out) the decision is kept for a while, so
// that a second answer to the same card can be told it came too late rather than that nothing was asked.

#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures::approvals {

// "Approved once", "Allowed for this session", "Always allowed", "Denied".
std::string_view choice_label(wire::ApprovalChoice choice);

// A device as an approval's answerer is shown: "Watch", "iPhone", "Desktop", else the text on one line and at
// most 32 characters, "another device" when that leaves nothing or "unknown".
std::string device_name(std::string_view device);

// "Denied — no answer" for a time-out, else the choice's label, " from " and who answered.
std::string decision_text(const wire::ApprovalDecision& decision);

// Why the agent asks: its description when it also names the command, else its rule key in words, else "It
// needs your approval"; on one line, trimmed, its first letter upper case.
std::string reason(const traits::ApprovalAsk& ask);

// A waited time: "{} min" rounded up from a minute on, "{} s" below.
std::string minutes(std::chrono::seconds waited);

// The choices' words joined by ", ".
std::string offered(const std::vector<wire::ApprovalChoice>& choices);

// What the agent wants to run, as the card shows it: the command, else the description, else "an action".
std::string what(const traits::ApprovalAsk& ask);

// Risky when the agent's own check flagged it, or when it cannot be allowed beyond this once.
bool risky(const traits::ApprovalAsk& ask);

// The step text of a settled approval.
std::string step_text(const wire::ApprovalDecision& decision, std::chrono::seconds timeout);
// The step text without what was asked: "Denied — no answer in 10 min", "Approved once from Watch".
std::string step_head(const wire::ApprovalDecision& decision, std::chrono::seconds timeout);

// The message the agent gets when nobody answered in time.
std::string timed_out_message(std::string_view what, std::chrono::seconds timeout);

// ASCII letters compared without their case, as approval ids are.
bool same_id(std::string_view a, std::string_view b);

// The recent decisions, oldest first, at most `limit`.
class Decided {
public:
    static constexpr std::size_t limit = 20;

    void keep(wire::ApprovalDecision decision);
    // The newest decision of the thread, with that approval id when one is given.
    std::optional<wire::ApprovalDecision> find(std::string_view conversation_id,
                                               const std::optional<std::string>& approval_id) const;

private:
    std::deque<wire::ApprovalDecision> decisions_;
};

} // namespace varnel_server::captures::approvals
