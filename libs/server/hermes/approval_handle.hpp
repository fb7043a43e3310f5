#pragma once
// The pipeline's handle on one approval request of a Hermes run: it carries the user's answer back to Hermes,
// once. An answer that cannot be delivered stops the run and is left in the turn's approval-error slot, which
// ends the turn with it. A request whose last handle goes without an answer is denied, so the run never waits
// on nobody.

#include "server/hermes/hermes_error.hpp"
#include "server/hermes/turn.hpp"
#include "server/worker_interfaces.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::hermes {

class Client;

// Where an approval answer that failed leaves its error for the turn that is still reading its stream.
class ApprovalErrorSlot {
public:
    // Replaces any error already there.
    void put(HermesError error);
    // The error, emptying the slot.
    [[nodiscard]] std::optional<HermesError> take();
    bool holds() const;

private:
    mutable std::mutex mutex_;
    std::optional<HermesError> error_;
};

class HermesApproval final : public traits::Approver {
public:
    HermesApproval(turn::Approval record, std::shared_ptr<const Client> client,
                   boost::asio::thread_pool& pool, std::shared_ptr<ApprovalErrorSlot> slot);
    // Still pending: denied from a thread of its own, since the last holder may be on the async runtime.
    ~HermesApproval() override;
    HermesApproval(const HermesApproval&) = delete;
    HermesApproval& operator=(const HermesApproval&) = delete;

    // The answer goes out on the blocking pool; a second one yields "it was answered already".
    [[nodiscard]] traits::Awaitable<traits::Outcome<void>>
    answer(wire::ApprovalChoice choice, std::optional<std::string> message) override;

    // Takes the one answer this request gets: false when another party took it first.
    bool claim() { return pending_.exchange(false); }

    const turn::Approval& record() const { return record_; }

    // Delivers the answer and, when there is one, the reason to the run. Blocking. Not delivered: the error
    // goes to the slot, the run is stopped, and the error's text is the result.
    [[nodiscard]] static traits::Outcome<void> settle(const Client& client, const turn::Approval& record,
                                                      wire::ApprovalChoice choice,
                                                      const std::optional<std::string>& reason,
                                                      ApprovalErrorSlot& slot);

private:
    turn::Approval record_;
    std::shared_ptr<const Client> client_;
    boost::asio::thread_pool* pool_;
    std::shared_ptr<ApprovalErrorSlot> slot_;
    std::atomic<bool> pending_{true};
};

} // namespace varnel_server::hermes
