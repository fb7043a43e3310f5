// Approvals of running turns: an agent's ask becomes a card on the feed with its own expiry, and the first
// answer (a user's, or the time-out's denial) goes back to the agent.

#include "server/captures/turns/approvals.hpp"

#include "common/text.hpp"
#include "common/time.hpp"
#include "server/captures/approval_texts.hpp"
#include "server/captures/core.hpp"
#include "server/captures/ids.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/text/cutting.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

namespace varnel_server::captures::turns {
namespace asio = boost::asio;

namespace {

// Truncates toward zero, so 90,500 ms reads as 90 s. settle uses it for the wording of a decision;
// the expiry timer itself runs on the full milliseconds.
std::chrono::seconds whole_seconds(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration);
}

// The time an approval expires; an approval timeout too long to write as a date expires at the last one.
std::string expiry_after(varnel::time::Clock::time_point now, std::chrono::milliseconds timeout) {
    // 24 * 365 * 200 is 1,752,000 hours, or 200 years without leap days. The cap is applied before
    // the addition, because a huge timeout added to now could overflow the clock. It limits just
    // the written date: asked gives the timer the uncapped timeout.
    constexpr auto latest = std::chrono::hours(24 * 365 * 200);
    const auto bounded = std::min<std::chrono::milliseconds>(timeout, latest);
    return varnel::time::iso(now + bounded);
}

} // namespace

// The returned callback owns a pipeline handle and a copy of the id, so it doesn't depend on this
// object or on the caller's string.
std::function<void(traits::ApprovalAsk, std::shared_ptr<traits::Approver>)>
Approvals::approval_fn(std::string id) const {
    // The ask reads the thread's title: a step on the store's executor, after the turn's earlier ones.
    return [pipeline = core_.handle(), id = std::move(id)](traits::ApprovalAsk ask,
                                                           std::shared_ptr<traits::Approver> approver) {
        // The lambda is mutable so that asked can take over the approver by move; a const closure
        // would copy it instead.
        auto asked = [pipeline, id, ask = std::move(ask), approver = std::move(approver)]() mutable {
            pipeline.approvals().asked(id, ask, std::move(approver));
        };
        // post never runs the step inside this call, so the callback returns to the agent's side
        // before the card exists and without waiting for the state lock.
        boost::asio::post(pipeline.store_executor(), std::move(asked));
    };
}

void Approvals::asked(const std::string& id, const traits::ApprovalAsk& ask,
                      std::shared_ptr<traits::Approver> approver) const {
    const Captures pipeline = core_.handle();
    // The lock is held until the function returns. The timer starts before work.pending is filled,
    // and even with a tiny timeout its decide has to wait here until the card is complete.
    auto state = pipeline.lock();
    // The turn can end or be cancelled between the post and this step, and then no card is made.
    const auto found = state->works.find(id);
    if (found == state->works.end() || found->second.cancelled) {
        return;
    }
    Work& work = found->second;
    // A title that can't be read doesn't stop the approval: the failure is logged and the card
    // goes out with an empty title.
    auto title = stored(state->store->conversation_title(work.conversation_id));
    if (!title) {
        log_failure(id, "title not read", title.error().text());
    }

    wire::PendingApproval approval;
    approval.id = new_uuid();
    approval.capture_id = id;
    approval.conversation_id = work.conversation_id;
    approval.conversation_title = title ? std::move(*title) : std::string();
    approval.what = approvals::what(ask);
    approval.is_command = ask.command.has_value();
    // The returned step number is kept in Pending, so that settle can later record the decision
    // against this same step of the log.
    const std::uint64_t step = work.log.approval_asked(approval.what);
    const auto& entries = work.log.entries();
    // What the agent did just before it asked: up to three steps, without the ask itself.
    const std::size_t before = entries.empty() ? 0 : entries.size() - 1;
    // With 6 entries, the ask being the last, before is 5 and steps 2, 3 and 4 are copied; with 2
    // entries just step 0 is. The test before > 3 keeps the unsigned subtraction from wrapping
    // round.
    for (std::size_t i = before > 3 ? before - 3 : 0; i < before; ++i) {
        approval.recent.push_back(entries[i].step.step.text);
    }
    approval.reason = approvals::reason(ask);
    approval.choices = ask.choices;
    approval.risky = approvals::risky(ask);
    // One reading of the clock serves both dates, so asked_at and expires_at differ by the
    // timeout, unless that is capped.
    const auto now = varnel::time::Clock::now();
    const auto timeout = pipeline.timings().approval_timeout;
    approval.asked_at = varnel::time::iso(now);
    approval.expires_at = expiry_after(now, timeout);

    // The timer's callback holds a weak handle, so a long wait doesn't keep the pipeline alive. It
    // carries this approval's id, so if it fires late it can't deny a newer approval of the same
    // capture.
    auto expiry = Delayed::start_on(
        pipeline.executor(), pipeline.store_executor(), timeout,
        [weak = pipeline.downgrade(), id, approval_id = approval.id] {
            const auto alive = weak.upgrade();
            if (!alive) {
                return;
            }
            // Passing no device is what marks the decision as timed out. An answer that came first
            // has already emptied work.pending, so the refusal here is an ordinary outcome and is
            // logged at debug level.
            if (auto denied =
                    alive->approvals().decide(id, approval_id, wire::ApprovalChoice::deny, std::nullopt);
                !denied) {
                log_debug(id, fmt::format("no approval to time out: {}", denied.error().text()));
            }
        });
    // Copied for the log line below, since the approval is moved away on the next line.
    const std::string what = approval.what;
    work.pending = approvals::Pending{std::move(approval), std::move(approver), std::move(expiry), step};
    state->listeners.activity.publish(work.activity(id));
    log_capture_words(id, "waiting on an approval", text::ellipsize(what, 80));
}

// The inner block releases the state lock before the sort, which works on copies. The sort
// compares asked_at as text, which is time order as long as the dates share one format and zone;
// equal dates keep the order of the works map.
std::vector<wire::PendingApproval> Approvals::pending() const {
    std::vector<wire::PendingApproval> pending;
    {
        auto state = core_.lock();
        for (const auto& [id, work] : state->works) {
            if (work.pending && !work.cancelled) {
                pending.push_back(work.pending->approval);
            }
        }
    }
    std::ranges::stable_sort(pending, {}, &wire::PendingApproval::asked_at);
    return pending;
}

// Looks first among the running turns, then among the decisions already made, and reads the store
// last, just to tell an unknown thread from one with nothing to answer. Without an approval id,
// the first waiting approval found in the thread is taken.
Result<wire::ApprovalDecision> Approvals::answer_approval(std::string_view thread_id,
                                                          const std::optional<std::string>& approval_id,
                                                          wire::ApprovalChoice choice,
                                                          std::string_view device) const {
    auto state = core_.lock();
    for (const auto& [id, work] : state->works) {
        if (work.conversation_id != thread_id || work.cancelled || !work.pending) {
            continue;
        }
        if (approval_id && !approvals::same_id(work.pending->approval.id, *approval_id)) {
            continue;
        }
        // Both ids are copied because settle moves the pending approval out of work. Passing the
        // id found, even when the caller gave none, ties settle to this approval.
        const std::string capture_id = id;
        const std::optional<std::string> pending_id = work.pending->approval.id;
        // The device is passed as a present value even when its text is empty, so an answer given
        // this way never counts as a time-out. Calls settle rather than decide because the state
        // lock is already held.
        return settle(*state, capture_id, pending_id, choice, std::string(device));
    }
    if (const auto earlier = state->decided.find(thread_id, approval_id)) {
        return std::unexpected(
            Error::with_message(Error::Kind::already_answered, approvals::decision_text(*earlier)));
    }
    auto ids = stored(state->store->thread_ids(thread_id));
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    if (ids->empty()) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    return std::unexpected(Error::of(Error::Kind::no_pending_approval));
}

Result<wire::ApprovalDecision> Approvals::decide(std::string_view id,
                                                 const std::optional<std::string>& approval_id,
                                                 wire::ApprovalChoice choice,
                                                 const std::optional<std::string>& device) const {
    auto state = core_.lock();
    return settle(*state, id, approval_id, choice, device);
}

// Expects the caller to hold the state lock. The checks all come before the first change, so a
// refused answer leaves the approval waiting; the first accepted one empties work.pending under
// the lock, and so a second can't be accepted for the same approval.
Result<wire::ApprovalDecision> Approvals::settle(State& state, std::string_view id,
                                                 const std::optional<std::string>& approval_id,
                                                 wire::ApprovalChoice choice,
                                                 const std::optional<std::string>& device) const {
    const auto found = state.works.find(id);
    if (found == state.works.end() || found->second.cancelled) {
        return std::unexpected(Error::of(Error::Kind::no_pending_approval));
    }
    Work& work = found->second;
    // Without an id, whatever is pending is taken. With one, a late answer to the turn's last
    // decided approval is told what was decided, and another id gets no_pending_approval.
    if (!work.pending || (approval_id && !approvals::same_id(work.pending->approval.id, *approval_id))) {
        if (approval_id && work.decision && approvals::same_id(work.decision->id, *approval_id)) {
            return std::unexpected(
                Error::with_message(Error::Kind::already_answered, approvals::decision_text(*work.decision)));
        }
        return std::unexpected(Error::of(Error::Kind::no_pending_approval));
    }
    const auto& offered = work.pending->approval.choices;
    if (std::ranges::find(offered, choice) == offered.end()) {
        return std::unexpected(Error::with_message(
            Error::Kind::bad_answer, fmt::format("{} isn't one of the answers this approval takes ({})",
                                                 wire::to_string(choice), approvals::offered(offered))));
    }
    // Moving the value out leaves the optional engaged, so the reset is needed for the turn to
    // stop counting as waiting. The local now owns the approver and the timer until settle
    // returns, even when that timer's callback is the caller.
    approvals::Pending pending = std::move(*work.pending);
    work.pending.reset();

    wire::ApprovalDecision decision;
    decision.id = pending.approval.id;
    decision.capture_id = std::string(id);
    decision.conversation_id = work.conversation_id;
    decision.choice = choice;
    decision.by = device ? approvals::device_name(*device) : std::string();
    decision.timed_out = !device;
    decision.at = varnel::time::now_iso();
    decision.what = pending.approval.what;

    const auto timeout = whole_seconds(core_.timings.approval_timeout);
    const std::string step = approvals::step_text(decision, timeout);
    work.log.approval_decided(pending.step, step, choice == wire::ApprovalChoice::deny);
    // Kept twice: here for a late answer that names the capture, and in state.decided for
    // answer_approval, which searches by thread and doesn't need the turn to be in works.
    work.decision = decision;
    state.listeners.activity.publish(work.activity(id));
    state.decided.keep(decision);
    log_capture_words(id, approvals::step_head(decision, timeout), decision.what);

    // Words go to the agent just for a time-out; a user's answer is passed on as the bare choice.
    std::optional<std::string> message;
    if (decision.timed_out) {
        message = approvals::timed_out_message(decision.what, timeout);
    }
    // The coroutine takes everything as by-value parameters, which live in its own frame. Captures
    // would live in the lambda object, which is gone once settle returns, while the coroutine may
    // still be suspended.
    auto answer = [](std::string id, std::shared_ptr<traits::Approver> approver, wire::ApprovalChoice choice,
                     std::optional<std::string> message) -> asio::awaitable<void> {
        auto taken = co_await approver->answer(choice, std::move(message));
        if (!taken) {
            log_failure(id, "the agent didn't take the approval's answer", taken.error());
        }
    };
    // Spawned rather than awaited, so a slow agent holds up neither the state lock nor the person
    // answering. The decision stands even if the agent doesn't take it; that failure is just
    // logged.
    spawn(core_.executor(), answer(std::string(id), std::move(pending.approver), choice, std::move(message)));
    return decision;
}

} // namespace varnel_server::captures::turns
