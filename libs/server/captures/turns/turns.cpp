// Agent turns: who takes a capture, which session it continues, steering into a running turn, and the
// callbacks through which the running turn reports back.

#include "server/captures/turns/turns.hpp"

#include "common/time.hpp"
#include "server/agents/agents.hpp"
#include "server/agents/digest.hpp"
#include "server/captures/core.hpp"
#include "server/captures/ids.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/approvals.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/turns/replies.hpp"
#include "server/captures/turns/waiting_line.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/handoff/commands/command.hpp"
#include "server/handoff/commands/context.hpp"

#include <algorithm>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <ranges>

namespace varnel_server::captures::turns {
namespace asio = boost::asio;

namespace {

// Limits a running turn to about four announcements a second, however often its agent reports.
constexpr auto announcement_window = std::chrono::milliseconds(250);

// The message behind the thread's digest, for an agent session that starts without the thread's earlier
// exchanges; nothing when there are none.
std::optional<std::string> with_digest(const wire::Conversation& thread, const Dispatch& dispatch) {
    // Handoff commands are no part of the conversation an agent is shown.
    const std::string digest = agents::context_digest(thread, dispatch.capture_id,
                                                      varnel_server::handoff::commands::context_capture);
    // An empty digest means there is nothing to catch up on, and callers then send the message as
    // it is.
    if (digest.empty()) {
        return std::nullopt;
    }
    // A digest D and the message "go on" become D, a blank line, "Current message:" and "go on",
    // so the agent can tell the earlier exchanges from what is asked now.
    return fmt::format("{}\n\nCurrent message:\n{}", digest, dispatch.text);
}

// Stored as the reply of a capture that waits for an agent to be connected, so the user sees in
// the thread what to do.
constexpr std::string_view no_agent_reply =
    "Connect an agent in Varnel on your computer (Settings → Connectors). "
    "This is sent once one is connected.";
constexpr std::string_view no_agent_compact = "Saved. No agent connected yet.";

// Words for the debug log, read after "not handed off: ". The switch has no default, so a compiler
// can warn about a branch added without words; the last return serves values outside the
// enumeration.
std::string_view why_not(Begun::Branch branch) {
    switch (branch) {
    case Begun::Branch::turn:
        return "begun";
    case Begun::Branch::nothing_to_send:
        return "gone, being recorded again, or cancelled";
    case Begun::Branch::kept_local:
        return "kept here, with no agent";
    case Begun::Branch::unavailable:
        return "its agent is unavailable";
    case Begun::Branch::saved:
        return "saved until an agent is connected";
    case Begun::Branch::waiting:
        return "waiting behind others for its agent";
    case Begun::Branch::not_prepared:
        return "not stored as sent";
    }
    return "gone";
}

// Two different states are meant: the capture's own processing must be finished, and its reply
// must not have been cancelled while the job stood in the queue.
bool dispatchable(const wire::Capture& capture) {
    return capture.status == wire::CaptureStatus::done &&
           capture.reply_status != wire::ReplyStatus::cancelled;
}

} // namespace

// Takes one job from queue to agent: steer it into a running turn if asked, make sure an agent can
// be picked, wait for the thread to be free, begin the turn, then wait until the agent has the
// message. The state lock is taken inside the functions given to core_.step and let go before the
// next co_await, so it isn't held while the coroutine is suspended.
asio::awaitable<void> Turns::dispatch_job(Job job) const {
    // Copied, because the job itself is moved away below and comes back only if it wasn't filed
    // elsewhere.
    const std::string id = job.capture_id;
    // A steer that doesn't work out isn't an error: the capture goes on from here as a message of
    // its own.
    if (job.steer && co_await steer(job)) {
        co_return;
    }

    auto look = [&] {
        auto state = core_.lock();
        return agent_picker_.agent_unpicked(*state, id);
    };
    if (co_await core_.step(std::move(look))) {
        // The agents are checked outside the lock, before the choice is made in pick_agent.
        co_await agent_picker_.check_agents_to_pick(agent_picker_.agents());
        auto file = [&] {
            auto state = core_.lock();
            return hand_off_.behind_saved(*state, std::move(job));
        };
        // An empty answer means the job was filed behind the thread's saved jobs and will come
        // round again, so this pass ends without a turn.
        std::optional<Job> back = co_await core_.step(std::move(file));
        if (!back) {
            co_return;
        }
        job = std::move(*back);
    }

    // The wait can be long, so nothing learned about the capture before it is relied on
    // afterwards; begin_dispatch reads it afresh.
    co_await one_turn_per_thread(id);

    // The origin of the job decides whether it may be put behind waiting captures: a saved job has
    // already had its place in that line.
    auto begin = [&] { return begin_dispatch(id, job.saved ? Queued::saved : Queued::fresh); };
    auto begun = co_await core_.step(std::move(begin));
    if (!begun) {
        log_debug(id, fmt::format("not handed off: {}", why_not(begun.branch)));
        // A saved job that didn't become a turn is reported back to the waiting line, which had
        // let it go.
        if (job.saved) {
            auto retry = [&] { waiting_line_.retry_dropped(id); };
            co_await core_.step(std::move(retry));
        }
        co_return;
    }
    auto& dispatch = begun.dispatch;
    // Taken out now, as the dispatch is moved into the turn below and the log lines after it still
    // need the name.
    const std::string agent_id = dispatch->destination->id();
    log_debug(id, fmt::format("handing off to {}", agent_id));

    // Set true by the agent once it holds the message, or false when the turn ends before it said so.
    varnel::async::SharedResult<bool> over;
    traits::Hooks hooks;
    // Both this hook and turn() hold the same shared result. turn() sets it at its end as well, so
    // the wait below is over even if the agent never calls the hook.
    hooks.handed_off = [over]() mutable { over.set(true); };
    hooks.progress = progress_fn(id);
    hooks.started = started_fn(id);
    hooks.approval = approvals_.approval_fn(id);
    // The text is copied into the hook for an agent that finds the session to resume gone. It
    // prefers the version with the thread's digest, since a new session knows none of the earlier
    // exchanges.
    hooks.fresh_start = [fresh = dispatch->fresh_text.value_or(dispatch->text)] { return fresh; };
    const Input input = job.typed ? Input::typed : Input::dictated;
    // Started on its own and not awaited: the queue's drain may go on to the next job while the
    // agent is still working, which is what makes steering into a running turn possible.
    spawn(core_.executor(), turn(core_.handle(), std::move(*dispatch), std::move(hooks), input, over));

    co_await over.async_wait(asio::use_awaitable);
    if (over.peek().value_or(false)) {
        log_debug(id, fmt::format("handed off to {}; next in the conversation can go", agent_id));
    } else {
        log_debug(id, fmt::format("{} answered before saying it had it", agent_id));
    }
}

// True means the running turn took the message. Each false sends dispatch_job on to deliver the
// capture as a message of its own, so nothing is stored about the steer before the agent has
// agreed.
asio::awaitable<bool> Turns::steer(const Job& job) const {
    const std::string& id = job.capture_id;
    std::optional<RunningTurn> running;
    traits::Source source;
    std::string text;
    // False when the capture is not a dictated message waiting for its reply.
    auto look = [&] {
        // All that the agent call needs is gathered in this one step, because the lock can't be
        // kept while the agent is asked.
        auto state = core_.lock();
        auto capture = state->store->get(id);
        if (!capture || !*capture || (*capture)->status != wire::CaptureStatus::done ||
            (*capture)->reply_status != wire::ReplyStatus::pending) {
            return false;
        }
        source.device = (*capture)->device;
        source.dictated = !job.typed;
        // The location is an extra: if it can't be read, the message goes without it.
        if (auto location = stored(state->store->location(id)); !location) {
            log_failure(id, "location not read", location.error().text());
        } else {
            source.location = std::move(*location);
        }
        text = (*capture)->transcript.value_or("");
        running = state->running_turn((*capture)->conversation_id);
        return true;
    };
    if (!co_await core_.step(std::move(look))) {
        co_return false;
    }
    if (!running) {
        log_capture(id, "no turn in progress to add it to: sent as a message");
        co_return false;
    }
    // Text and source can be given away here: a fallback to an ordinary message reads the capture
    // from the store again.
    auto taken = co_await running->run->steer(std::move(text), std::move(source));
    if (!taken) {
        log_failure(id, "not added to the turn; sent as a message", taken.error());
        co_return false;
    }
    // Three answers are told apart: an error, false for a turn that ended in the meantime, and
    // true for a message taken.
    if (!*taken) {
        log_capture(id, "the turn had finished: sent as a message");
        co_return false;
    }
    auto record = [&] {
        auto state = core_.lock();
        // A failed write is logged but the answer stays true. The agent already has the words, and
        // false would deliver them a second time.
        if (auto recorded = record_steered(*state, id, running->capture_id); !recorded) {
            log_failure(id, "steer not stored", recorded.error().text());
        }
    };
    co_await core_.step(std::move(record));
    co_return true;
}

// Holds a message back while another turn of its thread is in progress. Without a choice of agents
// there is no such wait.
asio::awaitable<void> Turns::one_turn_per_thread(const std::string& id) const {
    if (!agent_picker_.agents()) {
        co_return;
    }
    for (;;) {
        // Read before looking at the works. If a turn ends between the look and the wait, the
        // epoch has moved past this value and the wait returns at once; read afterwards, that
        // wake-up would be lost.
        const auto seen = core_.changed.epoch();
        // Whether another turn of the capture's thread is in progress.
        auto look = [&] {
            auto state = core_.lock();
            auto capture = state->store->get(id);
            // A capture that is gone or can't be read has no thread to wait for; begin_dispatch
            // then finds out for itself.
            if (!capture || !*capture) {
                return false;
            }
            const auto& thread_id = (*capture)->conversation_id;
            // Cancelled works don't count, so a message can follow while the cancelled turn's
            // agent is still winding down.
            return std::ranges::any_of(state->works, [&](const auto& entry) {
                return entry.second.conversation_id == thread_id && !entry.second.cancelled;
            });
        };
        if (!co_await core_.step(std::move(look))) {
            co_return;
        }
        co_await core_.changed.wait(seen);
    }
}

// Runs on after dispatch_job has returned, so it takes its arguments by value, and self keeps a
// handle on the pipeline for as long as the turn lasts.
asio::awaitable<void> Turns::turn(Captures self, Dispatch dispatch, traits::Hooks hooks, Input input,
                                  varnel::async::SharedResult<bool> over) {
    traits::Outcome<traits::Dispatched> result =
        std::unexpected(std::string("the agent stopped unexpectedly"));
    // Both the call and the await are inside the try, as an agent may throw in either. The outcome
    // is stored after the block, because a coroutine can't co_await inside a catch handler.
    try {
        traits::Source source{dispatch.device, dispatch.location, input == Input::dictated};
        // The dispatch stays whole, since storing the outcome needs its destination, text and
        // start time.
        auto agent = dispatch.destination;
        auto running = agent->dispatch(dispatch.session_key(), dispatch.text, dispatch.resume,
                                       std::move(source), std::move(hooks));
        result = co_await std::move(running);
    } catch (const std::exception&) {
        result = std::unexpected(std::string("the agent stopped unexpectedly"));
    }
    // The outcome is stored before the result is set: where the agent never said it had the
    // message, the drain is still waiting and must find the turn finished when it goes on.
    auto reply = [&] { self.replies().replied(dispatch, result); };
    co_await self.step(std::move(reply));
    over.set(false);
}

// Decides and begins under a single lock, from the choice of agent to the entry in the works, so
// no cancel or second turn can slip in between. The branch returned says why there is no turn; a
// dispatch comes with Branch::turn alone.
Begun Turns::begin_dispatch(std::string_view id, Queued queued) const {
    auto state = core_.lock();
    const auto registry = agent_picker_.agents();
    if (registry) {
        // A failed pick is logged and not final: destination_for below decides whether there is an
        // agent to send to.
        if (auto picked = pick_agent(*state, id, *registry); !picked) {
            log_failure(id, "agent not picked", picked.error().text());
        }
    }
    // Two levels of absence: an error means the agent can't be had and the reply fails, while an
    // empty pointer means no agent is set for the capture.
    auto destination = agent_picker_.destination_for(*state, id);
    if (!destination) {
        fail_unavailable(*state, id, destination.error());
        return Begun{Begun::Branch::unavailable, std::nullopt};
    }
    if (!*destination) {
        // Without a registry, captures simply stay here. With one, the user may still connect an
        // agent, so the capture is saved for that.
        if (!registry) {
            return Begun{Begun::Branch::kept_local, std::nullopt};
        }
        if (auto saved = save_for_agent(*state, id); !saved) {
            log_failure(id, "not saved for an agent", saved.error().text());
        }
        return Begun{Begun::Branch::saved, std::nullopt};
    }
    // Read after pick_agent, which may just have fixed the model on the capture; choose_session
    // compares that model with the one of the earlier message.
    auto read = stored(state->store->get(id));
    if (!read) {
        log_failure(id, "not sent", read.error().text());
        return Begun{Begun::Branch::nothing_to_send, std::nullopt};
    }
    if (!*read || !dispatchable(**read)) {
        return Begun{Begun::Branch::nothing_to_send, std::nullopt};
    }
    // Fresh captures go behind those already waiting for the same agent, which keeps their order.
    // A saved job skips the check, or the others in line could send it back to waiting on each
    // try.
    if (queued == Queued::fresh) {
        auto behind = queue_behind_waiting(*state, id, (*destination)->id());
        if (!behind) {
            // If the line can't be read, the capture is sent: losing its place in the order is
            // better than holding it back.
            log_failure(id, "not checked for waiting captures", behind.error().text());
        } else if (*behind) {
            return Begun{Begun::Branch::waiting, std::nullopt};
        }
    }
    return prepare_turn(*state, **read, std::move(*destination), registry != nullptr);
}

// Fixes the agent on the capture, so a later change of the thread's choice doesn't affect a
// message already on its way.
Result<void> Turns::pick_agent(State& state, std::string_view id, const agents::Agents& registry) const {
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture || !dispatchable(**capture)) {
        return {};
    }
    if (auto fixed = agent_picker_.freeze_agent(state, id); !fixed) {
        return fixed;
    }
    // Read again to see whether the freeze gave the capture a model; if it did, the choice was
    // already made.
    auto frozen = read_capture(*state.store, id);
    if (!frozen) {
        return std::unexpected(std::move(frozen.error()));
    }
    if (frozen->model) {
        return {};
    }
    // No automatic choice is no error: the capture stays without an agent, and begin_dispatch goes
    // by what destination_for finds.
    const auto automatic = registry.automatic();
    if (!automatic) {
        return {};
    }
    log_capture(id, fmt::format("no agent chosen: goes to {}", automatic->agent));
    // The choice is set for the thread and then for this capture, so the thread's next messages go
    // the same way.
    if (auto kept = stored(state.store->set_agent_selection(frozen->conversation_id, *automatic)); !kept) {
        return kept;
    }
    return stored(state.store->freeze_agent(id, *automatic));
}

void Turns::fail_unavailable(State& state, std::string_view id, const Error& error) const {
    log_failure(id, "agent unavailable", error.text());
    auto capture = state.store->get(id);
    // A reply in another state, such as cancelled, must not be replaced by this failure.
    if (capture && *capture && (*capture)->reply_status == wire::ReplyStatus::pending) {
        // Built by hand to go through finish_reply like a real turn. It has no destination, so the
        // capture is stored without an agent and no send failure is counted.
        Dispatch failed;
        failed.capture_id = std::string(id);
        failed.conversation_id = (*capture)->conversation_id;
        failed.text = (*capture)->transcript.value_or("");
        failed.started = std::chrono::steady_clock::now();
        replies_.finish_reply(state, failed, std::unexpected(error.text()));
    }
}

Result<void> Turns::save_for_agent(State& state, std::string_view id) const {
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture || (*capture)->status != wire::CaptureStatus::done) {
        return {};
    }
    const auto status = (*capture)->reply_status;
    // A reply that is done, failed, cancelled, steered or still a draft keeps its state; waiting
    // may be written again over waiting.
    if (status != wire::ReplyStatus::none && status != wire::ReplyStatus::pending &&
        status != wire::ReplyStatus::waiting) {
        return {};
    }
    if (auto kept = stored(state.store->set_undispatched(
            id, wire::ReplyStatus::waiting, std::string(no_agent_reply), std::string(no_agent_compact)));
        !kept) {
        return kept;
    }
    log_capture(id, "no agent connected: saved until one is");
    if (auto shown = state.notify(id); !shown) {
        return shown;
    }
    if (auto titled = titling_.summarize(state, id, (*capture)->transcript.value_or(""), std::nullopt);
        !titled) {
        return titled;
    }
    waiting_line_.schedule_agent_check(state);
    return {};
}

// True when the capture was put in line and must not be sent now. False changes nothing in the
// store.
Result<bool> Turns::queue_behind_waiting(State& state, std::string_view id,
                                         const std::string& agent_id) const {
    auto waiting = stored(state.store->waiting_ids_for(agent_id));
    if (!waiting) {
        return std::unexpected(std::move(waiting.error()));
    }
    // The capture may be in the list itself and must not wait behind itself.
    const auto ahead = std::ranges::find_if(*waiting, [&](const std::string& other) { return other != id; });
    const auto& sending = state.waiting.sending;
    // The capture being retried is stored as pending by prepare_turn and may be missing from the
    // waiting list, so it is asked for separately.
    const bool retrying = sending && *sending != id;
    std::optional<std::string> reply;
    std::optional<std::string> compact;
    if (ahead != waiting->end()) {
        auto first = stored(state.store->get(*ahead));
        if (!first) {
            return std::unexpected(std::move(first.error()));
        }
        // The new capture shows the same reason for waiting as the first one in line. If that one
        // is gone by now, it waits without words.
        if (*first) {
            reply = (*first)->reply;
            compact = (*first)->reply_compact;
        }
    } else if (retrying) {
        reply = state.waiting.reply;
        compact = state.waiting.reply_compact;
    } else {
        return false;
    }
    if (auto kept = stored(state.store->set_dispatch(id, agent_id, std::nullopt, wire::ReplyStatus::waiting,
                                                     reply, compact));
        !kept) {
        return std::unexpected(std::move(kept.error()));
    }
    // Two waiting ids and another capture being sent give "waiting behind 3".
    const std::size_t count = waiting->size() + (retrying ? 1 : 0);
    log_capture(id, fmt::format("waiting behind {} for the agent", count));
    if (auto shown = state.notify(id); !shown) {
        return std::unexpected(std::move(shown.error()));
    }
    return true;
}

// Expects the lock held and a capture that passed dispatchable. It enters the turn in the works,
// brings the store into line and finds the session; a failure on the way is stored as the turn's
// outcome.
Begun Turns::prepare_turn(State& state, const wire::Capture& capture,
                          std::shared_ptr<traits::Destination> agent, bool with_registry) const {
    const std::string& id = capture.id;
    const std::string agent_id = agent->id();
    Dispatch dispatch;
    dispatch.capture_id = id;
    dispatch.conversation_id = capture.conversation_id;
    dispatch.text = capture.transcript.value_or("");
    dispatch.device = capture.device;
    dispatch.destination = std::move(agent);
    if (auto location = stored(state.store->location(id)); !location) {
        log_failure(id, "location not read", location.error().text());
    } else {
        dispatch.location = std::move(*location);
    }
    dispatch.started = std::chrono::steady_clock::now();

    Work work;
    work.conversation_id = capture.conversation_id;
    work.started = dispatch.started;
    // From here on the thread counts as busy for one_turn_per_thread, and cancel() finds something
    // to mark. The entry comes before the store writes, so that finish_reply clears it away if one
    // of them fails.
    state.works.insert_or_assign(dispatch.capture_id, std::move(work));

    // A lambda, so that each step can give up with a plain return and all failures meet in the one
    // check below.
    auto prepared = [&]() -> Result<void> {
        // The empty reply also clears the words a saved capture showed while it waited.
        if (auto sent = stored(state.store->set_dispatch(
                id, agent_id, std::nullopt, wire::ReplyStatus::pending, std::nullopt, std::nullopt));
            !sent) {
            return sent;
        }
        if (auto at = stored(state.store->set_dispatched(id)); !at) {
            return at;
        }
        // Steps kept from an earlier try would otherwise show beside the new turn.
        if (auto cleared = stored(state.store->set_activity(id, std::nullopt)); !cleared) {
            return cleared;
        }
        if (auto shown = state.notify(id); !shown) {
            return shown;
        }
        // With a registry the thread may have changed agent or model, so its history decides. With
        // a fixed agent, its latest session in the thread is taken.
        auto session = with_registry ? choose_session(state, dispatch, capture.model)
                                     : stored(state.store->latest_ref(capture.conversation_id, agent_id));
        if (!session) {
            return std::unexpected(std::move(session.error()));
        }
        dispatch.resume = std::move(*session);
        return {};
    }();
    if (!prepared) {
        replies_.finish_reply(state, dispatch, std::unexpected(prepared.error().text()));
        return Begun{Begun::Branch::not_prepared, std::nullopt};
    }
    return Begun{Begun::Branch::turn, std::move(dispatch)};
}

// Returns the session to resume, or none for a new one; in that case the dispatch gets a session
// id and, where there is history, a text with the digest in front.
Result<std::optional<std::string>> Turns::choose_session(State& state, Dispatch& dispatch,
                                                         const std::optional<std::string>& model) const {
    auto thread = stored(state.store->conversation(dispatch.conversation_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    if (*thread) {
        const auto& listed = (*thread)->captures;
        const auto here =
            std::ranges::find_if(listed, [&](const wire::Capture& c) { return c.id == dispatch.capture_id; });
        // Walks back from the message just before this one. Captures listed after it play no part.
        const auto earlier = std::ranges::subrange(listed.begin(), here) | std::views::reverse;
        const std::string agent_id = dispatch.destination->id();
        for (const auto& previous : earlier) {
            // A handoff command between two messages leaves the agent's session as it was.
            if (!previous.destination || previous.reply_status == wire::ReplyStatus::draft ||
                *previous.destination == varnel_server::handoff::commands::handoff_destination) {
                continue;
            }
            // Agent and model must both match, where two captures without a model count as equal,
            // and the earlier turn must have left a session reference.
            if (*previous.destination == agent_id && previous.model == model && previous.destination_ref) {
                // Kept for an agent that turns out to have lost the session.
                dispatch.fresh_text = with_digest(**thread, dispatch);
                return previous.destination_ref;
            }
            // The nearest message that went to an agent decides alone. After messages to A, then
            // B, a new one to A doesn't go back to A's old session, which knows nothing of the
            // exchange with B; it starts anew with the digest.
            break;
        }
    }
    dispatch.session = new_uuid();
    if (*thread) {
        if (auto digested = with_digest(**thread, dispatch)) {
            // The message now carries the history, and the session id names its thread:
            // conversation "c1" gives "c1_" and a new id. A thread without earlier exchanges keeps
            // the plain id and the bare text.
            dispatch.text = std::move(*digested);
            dispatch.session = fmt::format("{}_{}", dispatch.conversation_id, new_uuid());
        }
    }
    return std::nullopt;
}

// Gives the agent a way to hand over its run, which cancel() and steer() need in order to reach
// the turn.
std::function<void(std::shared_ptr<traits::Run>)> Turns::started_fn(std::string id) const {
    return [pipeline = core_.handle(), id = std::move(id)](std::shared_ptr<traits::Run> run) {
        bool cancelled = false;
        {
            auto state = pipeline.lock();
            const auto found = state->works.find(id);
            // The turn is already over and its entry gone, so there is nowhere to keep the run.
            if (found == state->works.end()) {
                return;
            }
            found->second.run = run;
            // The user may have cancelled before the run existed. cancel() then had nothing to
            // stop, so it is stopped here, after the lock's scope has ended.
            cancelled = found->second.cancelled;
        }
        if (cancelled) {
            pipeline.turns().stop_run(id, std::move(run));
        }
    };
}

std::function<void(turn_progress::Progress)> Turns::progress_fn(std::string id) const {
    return [pipeline = core_.handle(), id = std::move(id)](turn_progress::Progress progress) {
        auto state = pipeline.lock();
        const auto found = state->works.find(id);
        // Progress that arrives after the end or after a cancel is dropped, so it can't replace
        // the activity stored at that point.
        if (found == state->works.end() || found->second.cancelled) {
            return;
        }
        Work& work = found->second;
        // Each report goes into the log at once; what waits for the window is telling others about
        // it.
        work.log.apply(progress);
        // Reports at 0, 100 and 200 ms share the task started by the first, and its announcement
        // at 250 ms shows all three.
        if (!work.progress_task) {
            // Progress comes many times a second: one announcement and one store write per window.
            work.progress_task =
                Delayed::start_on(pipeline.executor(), pipeline.store_executor(), announcement_window,
                                  [pipeline, id] { pipeline.turns().announce_progress(id); });
        }
    };
}

void Turns::announce_progress(std::string_view id) const {
    auto state = core_.lock();
    const auto found = state->works.find(id);
    // The turn may have ended between the timer and the lock; its final activity is stored
    // already.
    if (found == state->works.end()) {
        return;
    }
    Work& work = found->second;
    // The handle is this very task: letting go of it calls off nothing that is still to run.
    auto self = std::exchange(work.progress_task, std::nullopt);
    const auto shown = work.activity(id);
    state->listeners.activity.publish(shown);
    // Stored as the activity of a turn that hasn't failed; finish_reply or cancel() writes the
    // final one over it.
    const auto kept = wire::TurnActivity::kept(
        wire::TurnActivity{work.log.turn(), activity::reply_text(work.log.text())}, false);
    if (auto saved = stored(state->store->set_activity(id, kept)); !saved) {
        log_failure(id, "activity not stored", saved.error().text());
    }
}

// Starts the stop and returns without waiting, so cancel() can call it with the lock held.
void Turns::stop_run(std::string_view id, std::shared_ptr<traits::Run> run) const {
    // The id and the run are parameters and not lambda captures: parameters are kept in the
    // coroutine's frame, while captures would belong to a lambda that is gone when stop_run
    // returns.
    auto task = [](std::string id, std::shared_ptr<traits::Run> run) -> asio::awaitable<void> {
        auto stopped = co_await run->stop();
        // The log is the one place for this failure, as nobody awaits the task.
        if (!stopped) {
            log_failure(id, "the agent's turn wasn't stopped", stopped.error());
        } else {
            log_debug(id, "the agent's turn stopped");
        }
    };
    spawn(core_.executor(), task(std::string(id), std::move(run)));
}

Result<void> Turns::record_steered(State& state, std::string_view id, std::string_view into) const {
    auto destination = agent_picker_.destination_for(state, id);
    if (!destination) {
        return std::unexpected(std::move(destination.error()));
    }
    if (!*destination) {
        return {};
    }
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // The user may have cancelled while the agent was being asked; that state is left as it is.
    if (!*capture || (*capture)->reply_status != wire::ReplyStatus::pending) {
        return {};
    }
    const std::string agent_id = (*destination)->id();
    // The steered capture gets no reply of its own: the answer comes with the turn it was added
    // to.
    if (auto set = stored(state.store->set_dispatch(id, agent_id, std::nullopt, wire::ReplyStatus::steered,
                                                    std::nullopt, std::nullopt));
        !set) {
        return set;
    }
    // Links the capture to the one whose turn took it in, so the two can be found together.
    if (auto set = stored(state.store->set_capture(id, store::CaptureColumn::steered_into, into)); !set) {
        return set;
    }
    if (auto set = stored(state.store->set_dispatched(id)); !set) {
        return set;
    }
    // Counted as a send like a message with its own turn, since the agent received it all the
    // same.
    if (auto counted = stored(state.store->count(wire::UsageMetric::sends, agent_id, 1)); !counted) {
        return counted;
    }
    log_capture(id, fmt::format("added to the turn {} is working on", short_id(into)));
    return state.notify(id);
}

} // namespace varnel_server::captures::turns
