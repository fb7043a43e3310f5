// A thread's way to its agent: the job queue and its drain task, and what marks a capture as going to it.

#include "server/captures/turns/hand_off.hpp"

#include "common/log.hpp"
#include "server/captures/core.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/handoff_command.hpp"
#include "server/handoff/commands/command.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::captures::turns {
namespace asio = boost::asio;
namespace vlog = varnel::log;

namespace {

// The fields come by value so that the capture's short id can be put in front of them; nothing is
// added when the debug level is off.
void debug(std::string_view id, vlog::FieldList fields, std::string_view message) {
    if (vlog::enabled(vlog::Level::debug, log_target)) {
        fields.insert(fields.begin(), vlog::field("capture", short_id(id)));
        vlog::event(vlog::Level::debug, log_target, {}, fields, message);
    }
}

} // namespace

// Works on a state the caller has locked. Success doesn't mean that a job was queued: a capture
// that is gone, or one with nothing to take it, also returns without an error.
Result<void> HandOff::enqueue_job(State& state, Job job) const {
    if (!core_.has_agent() && !core_.handoff_answer.load()) {
        // With no agent to hand anything to, captures stay local.
        return {};
    }
    auto capture = stored(state.store->get(job.capture_id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return {};
    }
    if (!core_.has_agent() && !is_handoff_command(core_, **capture)) {
        // A handoff command is answered here; anything else waits for an agent.
        return {};
    }
    // Both ids are copied before the job is moved into the queue, as the log lines and the drain
    // still need them.
    const std::string thread_id = (*capture)->conversation_id;
    const std::string id = job.capture_id;
    // A drain is started just for a new queue; a job that joins an existing one is left to the
    // drain already at work. Starting another here would let two turns of one thread run side by
    // side.
    const auto added = state.jobs.push(thread_id, std::move(job));
    if (!added.new_queue) {
        debug(id, {vlog::field("behind", added.behind)}, "queued for the agent");
        return {};
    }
    debug(id, {}, "queued for the agent");
    spawn(core_.executor(), drain(core_.handle(), thread_id));
    return {};
}

Result<void> HandOff::enqueue(State& state, std::string_view id, Input input, Steering steering) const {
    return enqueue_job(state, Job{.capture_id = std::string(id),
                                  .typed = input == Input::typed,
                                  .steer = steering == Steering::into_running,
                                  .saved = false});
}

// Holds the lock just while taking the job, so drain never keeps it across a co_await.
std::optional<Job> HandOff::next_job(const std::string& thread_id) const {
    auto state = core_.lock();
    return state->jobs.next(thread_id);
}

// Returns the job when it should go ahead now, and nothing once it has been filed in the thread's
// queue. When the store can't be read or the capture isn't found, the job is given back rather
// than lost.
std::optional<Job> HandOff::behind_saved(State& state, Job job) const {
    auto capture = state.store->get(job.capture_id);
    if (!capture || !*capture) {
        return job;
    }
    const std::string thread_id = (*capture)->conversation_id;
    auto thread = state.store->conversation(thread_id);
    if (!thread || !*thread) {
        return job;
    }
    const auto& listed = (*thread)->captures;
    // An id that isn't listed gets the list's size as its position, which the check below uses to
    // recognise a missing capture.
    const auto position_of = [&](std::string_view id) {
        return std::find_if(listed.begin(), listed.end(),
                            [id](const wire::Capture& c) { return c.id == id; }) -
               listed.begin();
    };
    const auto position = position_of(job.capture_id);
    if (position == static_cast<std::ptrdiff_t>(listed.size())) {
        return job;
    }
    const std::string id = job.capture_id;
    // The test tells which saved captures come earlier in the thread. With captures A, B, C listed
    // and A saved, a job for B compares 0 < 1 and goes behind A; a job for A with B saved compares
    // 1 < 0 and doesn't. The job isn't moved in, because it is returned when nothing was filed.
    const bool filed = state.jobs.file_behind_saved(
        thread_id, job, [&](const std::string& saved) { return position_of(saved) < position; });
    if (!filed) {
        return job;
    }
    log_capture(id, "goes after what its thread had saved with no agent");
    return std::nullopt;
}

// Runs a thread's jobs one after another, each awaited to its end before the next is taken. The
// handle and the thread id are by value, so they live as long as the coroutine.
asio::awaitable<void> HandOff::drain(Captures self, std::string thread_id) {
    while (auto job = self.hand_off().next_job(thread_id)) {
        const std::string id = job->capture_id;
        try {
            // The job is moved away here, hence the copy of its id for the log. An exception
            // caught below ends this job alone, and the loop goes on to the thread's next one.
            co_await self.hand_off().hand_off(std::move(*job));
        } catch (const std::exception&) {
            log_failure(id, "hand-off", "panicked");
        }
    }
}

// The order matters: a cleanup still running is awaited first, then the handoff answer may claim
// the capture, and what it leaves goes to the agent.
asio::awaitable<void> HandOff::hand_off(Job job) const {
    std::optional<CleanupDone> cleanup;
    HandOver hand_over;
    {
        auto state = core_.lock();
        if (const auto found = state->cleaning.find(job.capture_id); found != state->cleaning.end()) {
            cleanup = found->second.done;
        }
        // Copied under the lock and called after its release, so a later set_hand_over can't
        // replace the function while this job runs it.
        hand_over = hand_over_;
    }
    if (cleanup) {
        debug(job.capture_id, {}, "waiting for its cleanup");
        co_await cleanup->async_wait(asio::use_awaitable);
    }
    // The loaded pointer stays in scope over the co_await, so the function outlives a replacement
    // made meanwhile. A true result ends the job here, and no agent sees it.
    if (const auto answer = core_.handoff_answer.load();
        answer && co_await (*answer)(core_.handle(), job.capture_id)) {
        debug(job.capture_id, {}, "answered as a handoff command");
        co_return;
    }
    if (hand_over) {
        co_await hand_over(core_.handle(), std::move(job));
    }
}

// Swapped in as a whole through the shared pointer, without the state lock. Once it is set,
// enqueue_job looks at captures even when there is no agent.
void HandOff::set_handoff_answer(HandoffAnswer answer) const {
    core_.handoff_answer.store(std::make_shared<const HandoffAnswer>(std::move(answer)));
}

void HandOff::set_hand_over(HandOver hand_over) const {
    auto state = core_.lock();
    hand_over_ = std::move(hand_over);
}

// Stores where the capture's reply will come from, and is to run before the capture is queued, as
// send_draft does. A capture that is gone is passed over without an error.
Result<void> HandOff::mark_pending(State& state, std::string_view id) const {
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return {};
    }
    if (is_handoff_command(core_, **capture)) {
        // Answered by the thread's hand-off, never by an agent.
        return stored(state.store->set_dispatch(id, varnel_server::handoff::commands::handoff_destination,
                                                std::nullopt, wire::ReplyStatus::pending, std::nullopt,
                                                std::nullopt));
    }
    // Must come before destination_for, which prefers the frozen agent: the destination stored
    // below then stays that of the agent fixed here, even if the thread's choice changes later.
    if (auto frozen = agent_picker_.freeze_agent(state, id); !frozen) {
        return frozen;
    }
    auto destination = agent_picker_.destination_for(state, id);
    if (!destination) {
        return std::unexpected(std::move(destination.error()));
    }
    // With neither a destination nor a registry the capture stays local and its status is
    // untouched. With a registry but no agent chosen, it becomes pending without a destination.
    if (!*destination && !agent_picker_.agents()) {
        return {};
    }
    if (!*destination) {
        return stored(
            state.store->set_undispatched(id, wire::ReplyStatus::pending, std::nullopt, std::nullopt));
    }
    return stored(state.store->set_dispatch(id, (*destination)->id(), std::nullopt,
                                            wire::ReplyStatus::pending, std::nullopt, std::nullopt));
}

Result<wire::Capture> HandOff::send_draft(State& state, std::string_view id, Steering steering) const {
    // Cleared first because mark_pending may leave the status as it is when there is no agent; the
    // old status would then remain on a capture that has been sent.
    if (auto reset = stored(state.store->set_reply_status(id, wire::ReplyStatus::none)); !reset) {
        return std::unexpected(std::move(reset.error()));
    }
    if (auto pending = mark_pending(state, id); !pending) {
        return std::unexpected(std::move(pending.error()));
    }
    // Comes after the marking, so that listeners are told of the capture in its new state.
    if (auto shown = state.notify(id); !shown) {
        return std::unexpected(std::move(shown.error()));
    }
    // Read again so that the caller gets the capture as it stands after the marking. A missing one
    // becomes an error here, as mark_pending lets it pass.
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    // Queued last, so the status and destination are stored before a drain can take the job.
    if (auto queued = enqueue(state, id, Input::dictated, steering); !queued) {
        return std::unexpected(std::move(queued.error()));
    }
    return std::move(**capture);
}

} // namespace varnel_server::captures::turns
