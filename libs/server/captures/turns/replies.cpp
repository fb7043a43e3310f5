// The end of a turn, and cancelling a reply still to come.

#include "server/captures/turns/replies.hpp"

#include "common/text.hpp"
#include "common/time.hpp"
#include "server/captures/core.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/refusal.hpp"
#include "server/captures/turns/turns.hpp"
#include "server/captures/turns/waiting_line.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/credit/credit.hpp"
#include "server/text/cutting.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::turns {

namespace {

// Stand-by words for a capture that goes on waiting when the waiting line holds no words of its
// own.
constexpr std::string_view waiting_reply =
    "Saved, will send once the agent can take it. Sending it again failed; it goes by itself.";
constexpr std::string_view waiting_compact = "Saved. It goes once the agent can take it";

std::string_view status_word(wire::StepStatus status) {
    switch (status) {
    case wire::StepStatus::running:
        return "Running";
    case wire::StepStatus::done:
        return "Done";
    case wire::StepStatus::failed:
        return "Failed";
    }
    return "Running";
}

// ", {} ago" for a step time that can be read and does not lie ahead.
std::string age_of(std::string_view at) {
    const auto then = varnel::time::parse_rfc3339(at);
    if (!then) {
        return {};
    }
    const auto now = varnel::time::Clock::now();
    // A step time ahead of this clock would give a negative age, so the age is left out.
    if (*then > now) {
        return {};
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *then).count();
    // 3725 seconds give 1 hour and, from the remaining 125 seconds, 2 minutes: ", 1h 2m ago".
    if (seconds >= 3600) {
        return fmt::format(", {}h {}m ago", seconds / 3600, seconds % 3600 / 60);
    }
    if (seconds >= 60) {
        return fmt::format(", {}m {}s ago", seconds / 60, seconds % 60);
    }
    return fmt::format(", {}s ago", seconds);
}

// How far a failed turn got: its last three steps, oldest first.
void log_last_steps(std::string_view id, const std::vector<wire::KeptStep>& steps) {
    if (steps.empty()) {
        log_capture(id, "no steps before it failed");
        return;
    }
    std::string lines;
    // Five steps start at index 2 and log steps 2, 3 and 4. The size is unsigned, so subtracting 3
    // from a shorter list would wrap around; such a list starts at 0.
    for (std::size_t i = steps.size() > 3 ? steps.size() - 3 : 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        if (!lines.empty()) {
            lines += " | ";
        }
        lines += fmt::format("[{}{}] {}", status_word(step.step.status), age_of(step.at),
                             text::prefix(step.step.text, 80));
    }
    log_capture_words(id, "last steps", lines);
}

// Lets store_failure join the error to an explanation with ". " and not end up with doubled
// periods.
std::string without_trailing_periods(std::string_view text) {
    while (text.ends_with('.')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

} // namespace

// The turn's entry must be gone from the works before the waiters wake: one_turn_per_thread looks
// for it again and would go back to sleep if it were still there. The inner scope lets go of the
// lock first, so a woken waiter can take it at once.
void Replies::replied(const Dispatch& dispatch, const traits::Outcome<traits::Dispatched>& result) const {
    {
        auto state = core_.lock();
        finish_reply(*state, dispatch, result);
    }
    core_.changed.notify_all();
}

// Expects the state lock to be held by the caller. Turns also calls it for captures whose turn
// could not begin, so there may be no entry in the works and nothing gathered.
void Replies::finish_reply(State& state, const Dispatch& dispatch,
                           const traits::Outcome<traits::Dispatched>& result) const {
    const std::string& id = dispatch.capture_id;
    const Gathered gathered = take_turn(state, id);
    std::optional<credit::OutOfCredit> credit;
    Attempt outcome = Attempt::taken;
    if (!result) {
        // Lack of credit is told apart from other errors first, because it leads to waiting and
        // not to a failed reply.
        credit = credit::out_of_credit(result.error());
        outcome = credit ? Attempt::out_of_credit : Attempt::failed;
    }
    // cancel() has already stored the capture as cancelled, so no reply or failure may be written
    // over it. The waiting line still has to learn that this attempt is over.
    if (gathered.cancelled) {
        drop_cancelled(state, dispatch, result);
        waiting_line_.settle_waiting(state, id, outcome);
        return;
    }

    // The flag tells that the turn failed. Losing the activity is logged and no more, since the
    // reply matters more than the steps that led to it.
    const auto activity = wire::TurnActivity::kept(wire::TurnActivity{gathered.steps, gathered.reply_so_far},
                                                   !result.has_value());
    if (auto saved = stored(state.store->set_activity(id, activity)); !saved) {
        log_failure(id, "activity not stored", saved.error().text());
    }
    std::optional<std::string> error;
    if (result) {
        // A reply that can't be stored turns a successful turn into a failed one for the user,
        // while the outcome given to the waiting line stays "taken": the agent did get the
        // message.
        error = store_reply(state, dispatch, *result);
    } else if (!credit) {
        error = result.error();
    }
    if (error) {
        if (auto failed = store_failure(state, dispatch, *error, gathered); !failed) {
            log_failure(id, "failed reply not stored", failed.error().text());
        }
    } else if (credit) {
        if (auto waiting = wait_for_credit(state, dispatch, *credit, result.error()); !waiting) {
            log_failure(id, "failed reply not stored", waiting.error().text());
        }
    }
    // Comes after the outcome is stored, because store_failure compares this capture with
    // state.waiting.sending and reuses the words kept there.
    waiting_line_.settle_waiting(state, id, outcome);
    if (auto shown = state.notify(id); !shown) {
        log_failure(id, "not announced", shown.error().text());
    }
}

// Ends the turn in memory. Everything needed is copied out before the entry is erased; for a
// capture without an entry the defaults come back: not cancelled, no steps, no text.
Replies::Gathered Replies::take_turn(State& state, std::string_view id) const {
    Gathered gathered;
    if (const auto found = state.works.find(id); found != state.works.end()) {
        gathered.cancelled = found->second.cancelled;
        gathered.steps = found->second.log.turn();
        gathered.reply_so_far = activity::reply_text(found->second.log.text());
        gathered.last_at = found->second.log.last_at();
        // Its pending announcement goes with it, so nothing published later can overwrite what follows.
        state.works.erase(found);
    }
    return gathered;
}

Result<void> Replies::set_reply(State& state, const Dispatch& dispatch, wire::ReplyStatus status,
                                const std::optional<std::string>& ref,
                                const std::optional<std::string>& reply,
                                const std::optional<std::string>& compact) const {
    const std::string& id = dispatch.capture_id;
    const std::string agent_id = dispatch.destination ? dispatch.destination->id() : std::string();
    // Without an agent there is nothing a session reference could belong to, so ref is left out.
    if (agent_id.empty()) {
        return stored(state.store->set_undispatched(id, status, reply, compact));
    }
    return stored(state.store->set_dispatch(id, agent_id, ref, status, reply, compact));
}

void Replies::drop_cancelled(State& state, const Dispatch& dispatch,
                             const traits::Outcome<traits::Dispatched>& result) const {
    const std::string& id = dispatch.capture_id;
    // The cancelled status is already stored, and a failed turn brings no session reference to add
    // to it.
    if (!result) {
        log_debug(id, "cancelled turn ended");
        return;
    }
    log_capture(id, "reply dropped: it was cancelled");
    // Writes the cancelled status a second time for the sake of the session reference, which
    // choose_session looks for when the thread's next message goes out.
    auto kept = set_reply(state, dispatch, wire::ReplyStatus::cancelled, result->destination_ref,
                          std::nullopt, std::nullopt);
    if (kept) {
        kept = state.notify(id);
    }
    if (!kept) {
        log_failure(id, "cancelled turn's session not stored", kept.error().text());
    }
}

std::optional<std::string> Replies::store_reply(State& state, const Dispatch& dispatch,
                                                const traits::Dispatched& done) const {
    const std::string& id = dispatch.capture_id;
    const std::string agent_id = dispatch.destination ? dispatch.destination->id() : std::string();
    if (done.resolved_model) {
        // An error text returned from here or from set_reply makes finish_reply store the turn as
        // failed, so these two writes come before the bookkeeping.
        if (auto set = stored(state.store->set_resolved_model(id, *done.resolved_model)); !set) {
            return set.error().text();
        }
    }
    if (auto kept = set_reply(state, dispatch, wire::ReplyStatus::done, done.destination_ref, done.reply,
                              done.compact_reply);
        !kept) {
        return kept.error().text();
    }
    // The reply is stored: what follows is bookkeeping, whose failure must not turn it into a failure.
    if (auto counted = stored(state.store->count(wire::UsageMetric::sends, agent_id, 1)); !counted) {
        log_failure(id, "send not counted", counted.error().text());
    }
    if (auto titled = titling_.summarize(state, id, dispatch.text, done.reply); !titled) {
        log_failure(id, "not titled", titled.error().text());
    }
    // Measured on the steady clock, so setting the system time during a turn doesn't distort it.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            dispatch.started);
    log_capture_words(id, fmt::format("{} replied in {} ms", agent_id, took.count()),
                      text::prefix(done.reply, 80));
    return std::nullopt;
}

Result<void> Replies::store_failure(State& state, const Dispatch& dispatch, const std::string& error,
                                    const Gathered& gathered) const {
    const std::string& id = dispatch.capture_id;
    const std::string agent_id = dispatch.destination ? dispatch.destination->id() : std::string();
    // A capture that waited goes on waiting while its agent cannot take it, but not once it refused it.
    const bool refused = refused_by_agent(error);
    // This capture is the one the waiting line is sending right now. It keeps the words the line
    // holds for it, so the reason shown for the wait doesn't change with each failed try.
    if (state.waiting.sending == id && !refused) {
        const std::string reply = state.waiting.reply.value_or(std::string(waiting_reply));
        const std::string compact = state.waiting.reply_compact.value_or(std::string(waiting_compact));
        if (auto kept = set_reply(state, dispatch, wire::ReplyStatus::waiting, std::nullopt, reply, compact);
            !kept) {
            return kept;
        }
        log_capture(id, fmt::format("retry failed, still waiting: {}", error));
        return {};
    }
    // The store may also know the capture as one that waited although the line isn't sending it;
    // then the fixed words are used. A refusal passes both branches and ends as a failure below.
    auto waited = stored(state.store->waited(id));
    if (!waited) {
        return std::unexpected(std::move(waited.error()));
    }
    if (*waited && !refused) {
        if (auto kept = set_reply(state, dispatch, wire::ReplyStatus::waiting, std::nullopt,
                                  std::string(waiting_reply), std::string(waiting_compact));
            !kept) {
            return kept;
        }
        log_capture(id, fmt::format("retry failed, still waiting: {}", error));
        return {};
    }
    const auto explanation = activity::explain_failure(gathered.steps, gathered.reply_so_far, error,
                                                       gathered.last_at, std::chrono::system_clock::now());
    // "Timed out." with the explanation "It ran one step" becomes "Timed out. It ran one step";
    // without an explanation the error stays as it came.
    const std::string failure =
        explanation ? fmt::format("{}. {}", without_trailing_periods(error), *explanation) : error;
    // The limit of 120 covers the "Failed: " in front as well.
    const std::string compact(text::prefix(fmt::format("Failed: {}", failure), 120));
    if (auto kept = set_reply(state, dispatch, wire::ReplyStatus::failed, std::nullopt,
                              fmt::format("[error] {}", failure), compact);
        !kept) {
        return kept;
    }
    // No agent means there is nobody to count the failure for, as when fail_unavailable hands in a
    // dispatch without a destination.
    if (!agent_id.empty()) {
        if (auto counted = stored(state.store->count(wire::UsageMetric::send_failures, agent_id, 1));
            !counted) {
            log_failure(id, "failure not counted", counted.error().text());
        }
    }
    log_capture(id, fmt::format("{} failed: {}", agent_id, failure));
    log_last_steps(id, gathered.steps);
    // A failed capture still gets its title, from its own words alone.
    return titling_.summarize(state, id, dispatch.text, std::nullopt);
}

// Kept apart from store_failure: the reply becomes waiting and not failed, and no send failure is
// counted against the agent.
Result<void> Replies::wait_for_credit(State& state, const Dispatch& dispatch,
                                      const credit::OutOfCredit& credit, const std::string& error) const {
    const std::string& id = dispatch.capture_id;
    const std::string agent_id = dispatch.destination ? dispatch.destination->id() : std::string();
    const std::string provider = credit.provider.value_or("The agent's provider");
    if (auto kept = set_reply(state, dispatch, wire::ReplyStatus::waiting, std::nullopt,
                              credit.reply(agent_id), fmt::format("Saved. {} is out of credit", provider));
        !kept) {
        return kept;
    }
    log_failure(id, agent_id,
                fmt::format("the provider is out of credit, so it waits to go again: {}", error));
    // Reached once the waiting status is stored; if that write fails, no retry is scheduled from
    // here.
    waiting_line_.schedule_retry(state);
    return titling_.summarize(state, id, dispatch.text, std::nullopt);
}

// Works in two halves under one lock: the store gets the cancelled status, then a turn in progress
// is marked, so that its late progress and its reply are dropped when they come.
Result<wire::Capture> Replies::cancel(std::string_view id) const {
    std::shared_ptr<traits::Run> run;
    {
        auto state = core_.lock();
        auto capture = read_capture(*state->store, id);
        if (!capture) {
            return capture;
        }
        const auto status = capture->reply_status;
        // A reply that is done, failed or already cancelled comes back as it is, so cancelling
        // twice changes nothing.
        if (status != wire::ReplyStatus::pending && status != wire::ReplyStatus::waiting) {
            return capture;
        }
        Result<void> recorded;
        // A destination already on the capture is kept, so the cancelled capture still shows which
        // agent it was meant for.
        if (capture->destination) {
            recorded =
                stored(state->store->set_dispatch(id, *capture->destination, std::nullopt,
                                                  wire::ReplyStatus::cancelled, std::nullopt, std::nullopt));
        } else if (agent_picker_.agents()) {
            // Agents can be chosen here, but none was for this capture, so it is stored without
            // one.
            recorded = stored(
                state->store->set_undispatched(id, wire::ReplyStatus::cancelled, std::nullopt, std::nullopt));
        } else {
            // With no choice of agents the one fixed destination is recorded, or an empty id when
            // there is none.
            const std::string fixed = core_.destination ? core_.destination->id() : std::string();
            recorded = stored(state->store->set_dispatch(
                id, fixed, std::nullopt, wire::ReplyStatus::cancelled, std::nullopt, std::nullopt));
        }
        if (!recorded) {
            return std::unexpected(std::move(recorded.error()));
        }
        // The entry is marked but left in place: take_turn reads the mark when the agent's turn
        // really ends, and removes the entry then.
        if (const auto found = state->works.find(id); found != state->works.end()) {
            Work& work = found->second;
            work.cancelled = true;
            work.pending.reset();
            // An announcement still due would store the activity again as that of a running turn,
            // over the final one written below.
            work.progress_task.reset();
            // Empty when the agent hasn't reported its run yet; started_fn then finds the mark and
            // stops the run itself.
            run = std::move(work.run);
            const auto kept = wire::TurnActivity::kept(
                wire::TurnActivity{work.log.turn(), activity::reply_text(work.log.text())}, true);
            if (auto saved = stored(state->store->set_activity(id, kept)); !saved) {
                log_failure(id, "activity not stored", saved.error().text());
            }
        }
        log_capture(id, "cancelled");
        // The thread's next message needn't wait for the agent to wind down, since
        // one_turn_per_thread passes over cancelled works.
        core_.changed.notify_all();
        if (auto shown = state->notify(id); !shown) {
            return std::unexpected(std::move(shown.error()));
        }
        if (run) {
            turns_.stop_run(id, std::move(run));
        }
        // Read again, so the caller gets the stored result and not the copy taken before the
        // change.
        return read_capture(*state->store, id);
    }
}

void Replies::fail_interrupted(State& state, std::string_view id) const {
    auto marked = stored(state.store->fail_interrupted(id));
    // Announced once the store has taken the change; a failure of either step ends in the same log
    // line.
    if (marked) {
        marked = state.notify(id);
    }
    if (!marked) {
        log_failure(id, "interrupted reply not marked failed", marked.error().text());
    }
}

} // namespace varnel_server::captures::turns
