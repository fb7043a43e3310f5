// Handing one finished capture of a thread's queue to its agent: into the running turn when it asks to be
// steered there, else as a turn of its own, which then runs on in its own task.

#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <algorithm>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace varnel_server::captures {
namespace asio = boost::asio;

// Ends once the agent has the message or the turn is over, not when the reply is in, so the caller
// can move on while the turn runs in its own task. Steering comes first, then the wait for an
// agent choice, then the wait for the thread; begin_dispatch decides last, because the state may
// have changed during each wait.
asio::awaitable<void> Captures::dispatch_job(Job job) const {
    // Copied, because the job is moved into behind_saved below while the id is still needed
    // afterwards.
    const std::string id = job.capture_id;
    if (job.steer && co_await steer(job)) {
        co_return;
    }

    // The lock has a scope of its own, so that it is released before the check of the agents is
    // awaited.
    bool unpicked = false;
    {
        auto state = lock();
        unpicked = agent_unpicked(*state, id);
    }
    if (unpicked) {
        co_await check_agents_to_pick(agents());
        std::optional<Job> back;
        {
            auto state = lock();
            // Takes the job and gives it back if it may still go now; an empty result ends this
            // hand-off here.
            back = behind_saved(*state, std::move(job));
        }
        if (!back) {
            co_return;
        }
        job = std::move(*back);
    }

    co_await one_turn_per_thread(id);

    auto dispatch = begin_dispatch(id, job.saved ? Queued::saved : Queued::fresh);
    if (!dispatch) {
        log_debug(id, "not handed off: gone, being recorded again, or waiting");
        // A fresh job ends here with the log line alone; a saved one is also passed to
        // retry_dropped.
        if (job.saved) {
            retry_dropped(id);
        }
        co_return;
    }
    // Read now, because the dispatch is moved into the turn below and the later log lines still
    // name the agent.
    const std::string agent_id = dispatch->destination->id();
    log_debug(id, fmt::format("handing off to {}", agent_id));

    // Set true by the agent once it holds the message, or false when the turn ends before it said so.
    varnel::async::SharedResult<bool> over;
    traits::Hooks hooks;
    hooks.handed_off = [over]() mutable { over.set(true); };
    hooks.progress = progress_fn(id);
    hooks.started = started_fn(id);
    hooks.approval = approval_fn(id);
    const Input input = job.typed ? Input::typed : Input::dictated;
    // The turn gets its own copy of this object and shares `over`, so it does not depend on this
    // coroutine, which may return long before the reply.
    spawn(executor(), turn(*this, std::move(*dispatch), std::move(hooks), input, over));

    co_await over.async_wait(asio::use_awaitable);
    if (over.peek().value_or(false)) {
        log_debug(id, fmt::format("handed off to {}; next in the conversation can go", agent_id));
    } else {
        log_debug(id, fmt::format("{} answered before saying it had it", agent_id));
    }
}

// True means the running turn has the text and nothing more is to be sent. Each false makes
// dispatch_job go on and send the capture as a message of its own.
asio::awaitable<bool> Captures::steer(const Job& job) const {
    const std::string& id = job.capture_id;
    std::optional<RunningTurn> running;
    traits::Source source;
    std::string text;
    {
        auto state = lock();
        auto capture = state->store.get(id);
        // A capture still being worked on, or one already answered, is not steered.
        if (!capture || !*capture || (*capture)->status != wire::CaptureStatus::done ||
            (*capture)->reply_status != wire::ReplyStatus::pending) {
            co_return false;
        }
        source.device = (*capture)->device;
        source.dictated = !job.typed;
        // A location that cannot be read is logged and left out; the text still goes to the turn.
        if (auto location = stored(state->store.location(id)); !location) {
            log_failure(id, "location not read", location.error().text());
        } else {
            source.location = std::move(*location);
        }
        text = (*capture)->transcript.value_or("");
        // The running turn is copied out under the lock, so that the lock is free again before the
        // agent is awaited.
        running = state->running_turn((*capture)->conversation_id);
    }
    if (!running) {
        log_capture(id, "no turn in progress to add it to: sent as a message");
        co_return false;
    }
    auto taken = co_await running->run->steer(std::move(text), std::move(source));
    // Two layers: an error means the call itself failed, while a plain false means the turn ended
    // before it could take the text.
    if (!taken) {
        log_failure(id, "not added to the turn; sent as a message", taken.error());
        co_return false;
    }
    if (!*taken) {
        log_capture(id, "the turn had finished: sent as a message");
        co_return false;
    }
    // Locked anew after the wait. A failure to record is logged but the answer stays true: the
    // agent has the text already, and false would send it a second time.
    auto state = lock();
    if (auto recorded = record_steered(*state, id, running->capture_id); !recorded) {
        log_failure(id, "steer not stored", recorded.error().text());
    }
    co_return true;
}

asio::awaitable<void> Captures::one_turn_per_thread(const std::string& id) const {
    if (!agents()) {
        co_return;
    }
    for (;;) {
        // Read before the works are looked at, so that a change coming after the look still counts
        // as newer than `seen`. Read later, that change could be missed and the wait would not
        // end.
        const auto seen = inner_->changed.epoch();
        {
            auto state = lock();
            auto capture = state->store.get(id);
            if (!capture || !*capture) {
                co_return;
            }
            const auto& thread_id = (*capture)->conversation_id;
            // Cancelled work does not hold up the thread: with one cancelled turn and no other
            // work in it, the thread counts as free.
            const bool busy = std::ranges::any_of(state->works, [&](const auto& entry) {
                return entry.second.conversation_id == thread_id && !entry.second.cancelled;
            });
            if (!busy) {
                co_return;
            }
        }
        co_await inner_->changed.wait(seen);
    }
}

// Takes everything by value, since it runs as its own task after dispatch_job has moved on.
asio::awaitable<void> Captures::turn(Captures self, Dispatch dispatch, traits::Hooks hooks, Input input,
                                     varnel::async::SharedResult<bool> over) {
    traits::Outcome<traits::Dispatched> result =
        std::unexpected(std::string("the agent stopped unexpectedly"));
    // Covers both an exception thrown while the agent starts the turn and one that comes out of
    // the wait, so that `replied` still gets an outcome.
    try {
        traits::Source source{dispatch.device, dispatch.location, input == Input::dictated};
        auto agent = dispatch.destination;
        auto running = agent->dispatch(dispatch.session_key(), dispatch.text, dispatch.resume,
                                       std::move(source), std::move(hooks));
        result = co_await std::move(running);
    } catch (const std::exception&) {
        result = std::unexpected(std::string("the agent stopped unexpectedly"));
    }
    self.replied(dispatch, result);
    // Releases dispatch_job when the agent ended without calling handed_off; without it that wait
    // would hang.
    over.set(false);
}

} // namespace varnel_server::captures
