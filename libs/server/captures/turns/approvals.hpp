#pragma once
// Approvals of running turns: an agent's ask becomes a card on the feed with its own expiry, and the first
// answer (a user's, or the time-out's denial) goes back to the agent.

#include "server/captures/error.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::turns {

class Approvals {
public:
    explicit Approvals(Core& core) : core_(core) {}

    // The turn's approval callback, bound to its capture and holding the pipeline.
    std::function<void(traits::ApprovalAsk, std::shared_ptr<traits::Approver>)>
    approval_fn(std::string id) const;
    // The approvals waiting for an answer now.
    std::vector<wire::PendingApproval> pending() const;
    // Answers the thread's pending approval (the one with that id, when one is given).
    [[nodiscard]] Result<wire::ApprovalDecision>
    answer_approval(std::string_view thread_id, const std::optional<std::string>& approval_id,
                    wire::ApprovalChoice choice, std::string_view device) const;
    // Settles an approval of the capture's turn; no device means nobody answered in time.
    [[nodiscard]] Result<wire::ApprovalDecision> decide(std::string_view id,
                                                        const std::optional<std::string>& approval_id,
                                                        wire::ApprovalChoice choice,
                                                        const std::optional<std::string>& device) const;

private:
    // A running turn asked for an approval: it is kept, announced and timed.
    void asked(const std::string& id, const traits::ApprovalAsk& ask,
               std::shared_ptr<traits::Approver> approver) const;
    [[nodiscard]] Result<wire::ApprovalDecision> settle(State& state, std::string_view id,
                                                        const std::optional<std::string>& approval_id,
                                                        wire::ApprovalChoice choice,
                                                        const std::optional<std::string>& device) const;

    Core& core_;
};

} // namespace varnel_server::captures::turns
