/*
 * Gives an approval request at most one answer. Both `answer` and the destructor must first win
 * `claim`; the winner ends up in the blocking `settle`, through the blocking pool for a user's
 * answer and on a detached thread for the denial of an abandoned request. `settle` talks to Hermes
 * and leaves a failed delivery in the slot, which is shared with the turn and guarded by its own
 * mutex.
 */
#include "server/hermes/approval_handle.hpp"

#include "common/log.hpp"
#include "server/blocking.hpp"
#include "server/hermes/client.hpp"
#include "server/hermes/runs.hpp"

#include <system_error>
#include <thread>

namespace varnel_server::hermes {
namespace {

constexpr std::string_view log_target = "varnel_server::hermes";

// A coroutine so that a refused second answer has the same awaitable type as a delivered one.
[[nodiscard]] traits::Awaitable<traits::Outcome<void>> answered_already() {
    co_return std::unexpected(std::string("it was answered already"));
}

[[nodiscard]] traits::Awaitable<traits::Outcome<void>>
deliver(boost::asio::thread_pool& pool, turn::Approval record, std::shared_ptr<const Client> client,
        std::shared_ptr<ApprovalErrorSlot> slot, wire::ApprovalChoice choice,
        std::optional<std::string> reason) {
    // The call keeps its own copies: a waiting coroutine that goes leaves the answer running to its end.
    auto work = [record, client, slot, choice, reason] {
        return HermesApproval::settle(*client, record, choice, reason, *slot);
    };
    auto settled = co_await blocking::run(pool, std::move(work));
    // Two layers can fail: the outer result is that of the pool job, the inner one is what
    // `settle` returned. Both reach the caller as text.
    if (!settled) {
        co_return std::unexpected(std::move(settled.error()));
    }
    co_return std::move(*settled);
}

} // namespace

void ApprovalErrorSlot::put(HermesError error) {
    const std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

// Reading and emptying happen under one lock, so of two concurrent takers only one gets the error.
std::optional<HermesError> ApprovalErrorSlot::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(error_, std::nullopt);
}

bool ApprovalErrorSlot::holds() const {
    const std::lock_guard lock(mutex_);
    return error_.has_value();
}

HermesApproval::HermesApproval(turn::Approval record, std::shared_ptr<const Client> client,
                               boost::asio::thread_pool& pool, std::shared_ptr<ApprovalErrorSlot> slot)
    : record_(std::move(record)), client_(std::move(client)), pool_(&pool), slot_(std::move(slot)) {}

HermesApproval::~HermesApproval() {
    if (!claim()) {
        return;
    }
    // Copied before the record moves into the thread's lambda, because the log line below needs it
    // when no thread could be started.
    const std::string run_id = record_.run_id;
    try {
        std::thread([record = std::move(record_), client = std::move(client_), slot = std::move(slot_)] {
            static_cast<void>(settle(*client, record, wire::ApprovalChoice::deny, std::nullopt, *slot));
        }).detach();
    } catch (const std::system_error& e) {
        // Without a thread nobody can tell Hermes; the run waits until Hermes gives up on the request.
        varnel::log::error(log_target, "couldn't deny the unanswered approval for {}: {}", run_id, e.what());
    }
}

traits::Awaitable<traits::Outcome<void>> HermesApproval::answer(wire::ApprovalChoice choice,
                                                                std::optional<std::string> message) {
    // Claimed at the call itself, before anything is awaited, so a handle destroyed while the
    // answer is under way sends no denial after it.
    if (!claim()) {
        return answered_already();
    }
    // The coroutine keeps its own copies: the handle may go before the answer is through.
    return deliver(*pool_, record_, client_, slot_, choice, std::move(message));
}

traits::Outcome<void> HermesApproval::settle(const Client& client, const turn::Approval& record,
                                             wire::ApprovalChoice choice,
                                             const std::optional<std::string>& reason,
                                             ApprovalErrorSlot& slot) {
    auto delivered = hermes::answer(client, record, choice);
    if (!delivered) {
        // The text is taken before the error moves into the slot. The slot is filled before the
        // run is stopped, so a turn whose stream ends through that stop can already find the
        // cause.
        std::string text = delivered.error().text();
        slot.put(std::move(delivered.error()));
        stop_after_refusal(client, record, text);
        return std::unexpected(std::move(text));
    }
    // The choice has been delivered by now, so a reason that does not get through is only logged
    // and the result stays a success.
    if (reason) {
        if (auto told = steer(client, record.run_id, *reason); !told) {
            varnel::log::warn(log_target, "couldn't tell {} why: {}", record.run_id, told.error().text());
        }
    }
    return {};
}

} // namespace varnel_server::hermes
