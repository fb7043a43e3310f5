// A capture's way into an agent turn: who takes it, which session it continues, and the callbacks through
// which the running turn reports back.

#include "common/time.hpp"
#include "server/agents/digest.hpp"
#include "server/agents/registry.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <fmt/format.h>
#include <ranges>

namespace varnel_server::captures {
namespace asio = boost::asio;

namespace {

constexpr auto announcement_window = std::chrono::milliseconds(250);

constexpr std::string_view no_agent_reply =
    "Connect an agent in Varnel on your computer (Settings → Connectors). "
    "This is sent once one is connected.";
constexpr std::string_view no_agent_compact = "Saved. No agent connected yet.";

// A cancelled reply stays cancelled: such a capture takes no turn even though its transcript is
// done.
bool dispatchable(const wire::Capture& capture) {
    return capture.status == wire::CaptureStatus::done &&
           capture.reply_status != wire::ReplyStatus::cancelled;
}

} // namespace

// ---- Choosing who takes the turn ----

std::optional<Dispatch> Captures::begin_dispatch(std::string_view id, Queued queued) const {
    // The lock is held to the end, so choosing the agent, checking the queue and registering the
    // work are one step to other threads. No Dispatch means no turn is to be started now: the
    // capture was saved, queued, failed or left as it was.
    auto state = lock();
    const auto registry = agents();

    if (registry) {
        auto pick = [&]() -> Result<void> {
            auto capture = stored(state->store.get(id));
            if (!capture) {
                return std::unexpected(std::move(capture.error()));
            }
            if (!*capture || !dispatchable(**capture)) {
                return {};
            }
            if (auto fixed = freeze_agent(*state, id); !fixed) {
                return fixed;
            }
            // Read again after freeze_agent, which may have given the capture a model; one that is
            // there is kept, and only without one does the automatic choice apply.
            auto frozen = read_capture(state->store, id);
            if (!frozen) {
                return std::unexpected(std::move(frozen.error()));
            }
            if (frozen->model) {
                return {};
            }
            const auto automatic = registry->automatic();
            if (!automatic) {
                return {};
            }
            log_capture(id, fmt::format("no agent chosen: goes to {}", automatic->agent));
            // Stored for the conversation as well as for this capture, the conversation first: if
            // that write fails, the capture is not frozen to an agent its conversation does not
            // have.
            if (auto kept = stored(state->store.set_agent_selection(frozen->conversation_id, *automatic));
                !kept) {
                return kept;
            }
            return stored(state->store.freeze_agent(id, *automatic));
        }();
        if (!pick) {
            log_failure(id, "agent not picked", pick.error().text());
        }
    }

    auto destination = destination_for(*state, id);
    if (!destination) {
        log_failure(id, "agent unavailable", destination.error().text());
        // A capture is never left pending with no turn to answer it.
        auto capture = state->store.get(id);
        // Other states are left alone, so a cancelled or waiting capture does not turn into a
        // failed one.
        if (capture && *capture && (*capture)->reply_status == wire::ReplyStatus::pending) {
            Dispatch failed;
            failed.capture_id = std::string(id);
            failed.conversation_id = (*capture)->conversation_id;
            failed.text = (*capture)->transcript.value_or("");
            failed.started = std::chrono::steady_clock::now();
            finish_reply(*state, failed, std::unexpected(destination.error().text()));
        }
        return std::nullopt;
    }

    if (!*destination) {
        // Without a registry there is no agent to wait for, so the capture keeps its state.
        if (!registry) {
            return std::nullopt;
        }
        auto save = [&]() -> Result<void> {
            auto capture = stored(state->store.get(id));
            if (!capture) {
                return std::unexpected(std::move(capture.error()));
            }
            if (!*capture || (*capture)->status != wire::CaptureStatus::done) {
                return {};
            }
            const auto status = (*capture)->reply_status;
            // Only a capture with no reply yet, a pending one or one already waiting may be marked
            // waiting; a draft or a steered capture keeps its status.
            if (status != wire::ReplyStatus::none && status != wire::ReplyStatus::pending &&
                status != wire::ReplyStatus::waiting) {
                return {};
            }
            if (auto kept = stored(state->store.set_undispatched(id, wire::ReplyStatus::waiting,
                                                                 std::string(no_agent_reply),
                                                                 std::string(no_agent_compact)));
                !kept) {
                return kept;
            }
            log_capture(id, "no agent connected: saved until one is");
            if (auto shown = state->notify(id); !shown) {
                return shown;
            }
            if (auto titled = summarize(*state, id, (*capture)->transcript.value_or(""), std::nullopt);
                !titled) {
                return titled;
            }
            schedule_agent_check(*state);
            return {};
        }();
        if (!save) {
            log_failure(id, "not saved for an agent", save.error().text());
        }
        return std::nullopt;
    }
    const auto& agent = *destination;
    const std::string agent_id = agent->id();

    auto read = stored(state->store.get(id));
    if (!read) {
        log_failure(id, "not sent", read.error().text());
        return std::nullopt;
    }
    if (!*read || !dispatchable(**read)) {
        return std::nullopt;
    }
    const wire::Capture capture = std::move(**read);

    // A capture that is not fresh skips this check; otherwise one taken from the queue would find
    // others waiting and be queued again.
    if (queued == Queued::fresh) {
        // Captures for this agent go in the order they came: behind any that wait for it.
        auto behind = [&]() -> Result<bool> {
            auto waiting = stored(state->store.waiting_ids_for(agent_id));
            if (!waiting) {
                return std::unexpected(std::move(waiting.error()));
            }
            // The capture itself may already be in the list and must not count as being ahead of
            // itself.
            const auto ahead =
                std::ranges::find_if(*waiting, [&](const std::string& other) { return other != id; });
            const auto& sending = state->waiting.sending;
            const bool retrying = sending && *sending != id;
            std::optional<std::string> reply;
            std::optional<std::string> compact;
            if (ahead != waiting->end()) {
                auto first = stored(state->store.get(*ahead));
                if (!first) {
                    return std::unexpected(std::move(first.error()));
                }
                // The first in line lends its reply texts, so this capture shows the same message
                // while it waits.
                if (*first) {
                    reply = (*first)->reply;
                    compact = (*first)->reply_compact;
                }
            } else if (retrying) {
                reply = state->waiting.reply;
                compact = state->waiting.reply_compact;
            } else {
                return false;
            }
            if (auto kept = stored(state->store.set_dispatch(id, agent_id, std::nullopt,
                                                             wire::ReplyStatus::waiting, reply, compact));
                !kept) {
                return std::unexpected(std::move(kept.error()));
            }
            const std::size_t count = waiting->size() + (retrying ? 1 : 0);
            log_capture(id, fmt::format("waiting behind {} for the agent", count));
            if (auto shown = state->notify(id); !shown) {
                return std::unexpected(std::move(shown.error()));
            }
            return true;
        }();
        // A failed check does not hold the capture back: it is logged and the turn goes ahead.
        if (!behind) {
            log_failure(id, "not checked for waiting captures", behind.error().text());
        } else if (*behind) {
            return std::nullopt;
        }
    }

    Dispatch dispatch;
    dispatch.capture_id = std::string(id);
    dispatch.conversation_id = capture.conversation_id;
    dispatch.text = capture.transcript.value_or("");
    dispatch.device = capture.device;
    dispatch.destination = agent;
    if (auto location = stored(state->store.location(id)); !location) {
        log_failure(id, "location not read", location.error().text());
    } else {
        dispatch.location = std::move(*location);
    }
    dispatch.started = std::chrono::steady_clock::now();

    Work work;
    work.conversation_id = capture.conversation_id;
    work.started = dispatch.started;
    // Registered before the turn exists, because started_fn and progress_fn drop whatever arrives
    // for an id that is not in works. An entry left from an earlier turn of this capture is
    // replaced, and its scheduled announcement is called off with it.
    state->works.insert_or_assign(dispatch.capture_id, std::move(work));

    auto prepared = [&]() -> Result<void> {
        if (auto sent = stored(state->store.set_dispatch(
                id, agent_id, std::nullopt, wire::ReplyStatus::pending, std::nullopt, std::nullopt));
            !sent) {
            return sent;
        }
        if (auto at = stored(state->store.set_dispatched(id)); !at) {
            return at;
        }
        if (auto cleared = stored(state->store.set_activity(id, std::nullopt)); !cleared) {
            return cleared;
        }
        if (auto shown = state->notify(id); !shown) {
            return shown;
        }
        // With a registry the session depends on the agent and model of the turns before; without
        // one, the latest reference stored for this agent in the conversation is continued.
        if (registry) {
            auto session = choose_session(*state, dispatch, capture.model);
            if (!session) {
                return std::unexpected(std::move(session.error()));
            }
            dispatch.resume = std::move(*session);
            return {};
        }
        auto latest = stored(state->store.latest_ref(capture.conversation_id, agent_id));
        if (!latest) {
            return std::unexpected(std::move(latest.error()));
        }
        dispatch.resume = std::move(*latest);
        return {};
    }();
    // The capture may already be marked pending and has its entry in works, so the error ends it
    // as a failed turn instead of just being logged.
    if (!prepared) {
        finish_reply(*state, dispatch, std::unexpected(prepared.error().text()));
        return std::nullopt;
    }
    return dispatch;
}

// Returns the session to resume, or nothing when a new one is to start; in that case it fills
// dispatch.session and may put a digest of the conversation in front of dispatch.text.
Result<std::optional<std::string>> Captures::choose_session(State& state, Dispatch& dispatch,
                                                            const std::optional<std::string>& model) const {
    auto thread = stored(state.store.conversation(dispatch.conversation_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    if (*thread) {
        const auto& listed = (*thread)->captures;
        const auto here =
            std::ranges::find_if(listed, [&](const wire::Capture& c) { return c.id == dispatch.capture_id; });
        // Newest first: for A, B, C, D with C being dispatched, this gives B, then A. If the
        // capture is not listed, the whole conversation is looked at.
        const auto earlier = std::ranges::subrange(listed.begin(), here) | std::views::reverse;
        const std::string agent_id = dispatch.destination->id();
        for (const auto& previous : earlier) {
            // Captures that went to no agent and drafts are passed over, so they do not break the
            // continuity.
            if (!previous.destination || previous.reply_status == wire::ReplyStatus::draft) {
                continue;
            }
            // Only the nearest remaining capture counts. If A went to this agent and B to another,
            // A's session is not resumed, since it lacks what was said in B; a different model or
            // a missing reference starts afresh too.
            if (*previous.destination == agent_id && previous.model == model && previous.destination_ref) {
                return previous.destination_ref;
            }
            break;
        }
    }
    dispatch.session = new_uuid();
    if (*thread) {
        // A new session knows nothing of the conversation, so the earlier part goes along as text.
        // With an empty digest the message stays as it is and the session keeps its plain uuid.
        const std::string digest = agents::context_digest(**thread, dispatch.capture_id);
        if (!digest.empty()) {
            dispatch.text = fmt::format("{}\n\nCurrent message:\n{}", digest, dispatch.text);
            dispatch.session = fmt::format("{}_{}", dispatch.conversation_id, new_uuid());
        }
    }
    return std::nullopt;
}

// ---- The running turn's callbacks ----

std::function<void(std::shared_ptr<traits::Run>)> Captures::started_fn(std::string id) const {
    return [pipeline = *this, id = std::move(id)](std::shared_ptr<traits::Run> run) {
        bool cancelled = false;
        {
            auto state = pipeline.lock();
            const auto found = state->works.find(id);
            // The callback may come after the turn has left works; the run is then not recorded.
            if (found == state->works.end()) {
                return;
            }
            found->second.run = run;
            // A cancel that came before the run existed had nothing to stop. The flag is read
            // under the same lock that stores the run, so either this callback stops it or a
            // cancel taking the lock later finds the run in place.
            cancelled = found->second.cancelled;
        }
        if (cancelled) {
            pipeline.stop_run(id, std::move(run));
        }
    };
}

std::function<void(activity::Progress)> Captures::progress_fn(std::string id) const {
    return [pipeline = *this, id = std::move(id)](activity::Progress progress) {
        auto state = pipeline.lock();
        const auto found = state->works.find(id);
        if (found == state->works.end() || found->second.cancelled) {
            return;
        }
        Work& work = found->second;
        // Applied at once, even when an announcement is already scheduled. Updates at 0, 100 and
        // 200 ms thus go out together at about 250 ms, and one at 300 ms opens the next window.
        work.log.apply(progress);
        if (!work.progress_task) {
            // Progress comes many times a second: one announcement and one store write per window.
            work.progress_task = Delayed::start(pipeline.executor(), announcement_window,
                                                [pipeline, id] { pipeline.announce_progress(id); });
        }
    };
}

void Captures::announce_progress(std::string_view id) const {
    auto state = lock();
    const auto found = state->works.find(id);
    // The turn may have ended between scheduling and now; there is nothing left to show then.
    if (found == state->works.end()) {
        return;
    }
    Work& work = found->second;
    // The handle is this very task: letting go of it calls off nothing that is still to run.
    auto self = std::exchange(work.progress_task, std::nullopt);
    const auto shown = work.activity(id);
    state->listeners.activity.publish(shown);
    const auto kept = wire::TurnActivity::kept(
        wire::TurnActivity{work.log.turn(), activity::reply_text(work.log.text())}, false);
    if (auto saved = stored(state->store.set_activity(id, kept)); !saved) {
        log_failure(id, "activity not stored", saved.error().text());
    }
}

void Captures::stop_run(std::string_view id, std::shared_ptr<traits::Run> run) const {
    // The lambda captures nothing and takes its values as parameters: those live in the coroutine
    // frame, while captures would be gone with the lambda once stop_run returns.
    auto task = [](std::string id, std::shared_ptr<traits::Run> run) -> asio::awaitable<void> {
        auto stopped = co_await run->stop();
        if (!stopped) {
            log_failure(id, "the agent's turn wasn't stopped", stopped.error());
        } else {
            log_debug(id, "the agent's turn stopped");
        }
    };
    spawn(executor(), task(std::string(id), std::move(run)));
}

// Marks a capture whose text went into a turn already running. Needs the state lock held by the
// caller.
Result<void> Captures::record_steered(State& state, std::string_view id, std::string_view into) const {
    auto destination = destination_for(state, id);
    if (!destination) {
        return std::unexpected(std::move(destination.error()));
    }
    if (!*destination) {
        return {};
    }
    auto capture = stored(state.store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // Only a pending capture is marked: one cancelled or answered meanwhile keeps its state, and
    // that is no error.
    if (!*capture || (*capture)->reply_status != wire::ReplyStatus::pending) {
        return {};
    }
    const std::string agent_id = (*destination)->id();
    // Each write stops the rest on failure, so the usage count and the notice come only after the
    // status is stored.
    if (auto set = stored(state.store.set_dispatch(id, agent_id, std::nullopt, wire::ReplyStatus::steered,
                                                   std::nullopt, std::nullopt));
        !set) {
        return set;
    }
    if (auto set = stored(state.store.set_capture(id, store::CaptureColumn::steered_into, into)); !set) {
        return set;
    }
    if (auto set = stored(state.store.set_dispatched(id)); !set) {
        return set;
    }
    if (auto counted = stored(state.store.count(wire::UsageMetric::sends, agent_id, 1)); !counted) {
        return counted;
    }
    log_capture(id, fmt::format("added to the turn {} is working on", short_id(into)));
    return state.notify(id);
}

void Captures::fail_interrupted(State& state, std::string_view id) const {
    // One result carries both steps: the notice goes out only if the mark was stored, and an error
    // from either ends up in the log, as nothing is returned to the caller.
    auto marked = stored(state.store.fail_interrupted(id));
    if (marked) {
        marked = state.notify(id);
    }
    if (!marked) {
        log_failure(id, "interrupted reply not marked failed", marked.error().text());
    }
}

// ---- Views of the turns in progress ----

std::optional<RunningTurn> State::running_turn(std::string_view thread_id) const {
    const std::pair<const std::string, Work>* latest = nullptr;
    for (const auto& entry : works) {
        const Work& work = entry.second;
        // Without a run there is nothing to steer into yet, so a turn just registered is skipped.
        // Of turns begun at 10:00 and 10:05 the later one wins; with equal times the first met
        // stays.
        if (work.conversation_id != thread_id || work.cancelled || !work.run) {
            continue;
        }
        if (!latest || work.started > latest->second.started) {
            latest = &entry;
        }
    }
    if (!latest) {
        return std::nullopt;
    }
    return RunningTurn{latest->first, latest->second.run};
}

std::vector<wire::AgentActivity> State::activities() const {
    std::vector<wire::AgentActivity> shown;
    for (const auto& [id, work] : works) {
        if (!work.cancelled) {
            shown.push_back(work.activity(id));
        }
    }
    return shown;
}

wire::AgentActivity Work::activity(std::string_view capture_id) const {
    wire::AgentActivity shown;
    shown.capture_id = std::string(capture_id);
    shown.conversation_id = conversation_id;
    shown.steps = log.snapshot();
    shown.reply = activity::reply_text(log.text());
    if (pending) {
        shown.approval = pending->approval;
    }
    shown.decision = decision;
    return shown;
}

} // namespace varnel_server::captures
