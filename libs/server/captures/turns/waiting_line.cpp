// The waiting line: captures no agent could take are kept with the reply status `waiting` and sent again,
// one at a time on a back-off, all at once when their agent takes messages again, and those saved with no
// agent at all once one is connected.

#include "server/captures/turns/waiting_line.hpp"

#include "server/agents/agents.hpp"
#include "server/captures/core.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/hand_off.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::turns {

namespace {

namespace vlog = varnel::log;

// Whole minutes are truncated, so 90 s reads "1 min"; anything under 60 s keeps one decimal, so
// 1500 ms reads "1.5 s".
std::string delay_text(std::chrono::milliseconds delay) {
    if (delay >= std::chrono::seconds(60)) {
        return fmt::format("{} min", std::chrono::duration_cast<std::chrono::minutes>(delay).count());
    }
    return fmt::format("{:.1f} s", static_cast<double>(delay.count()) / 1000.0);
}

void log_line(vlog::Level level, std::string_view message) {
    if (vlog::enabled(level, log_target)) {
        vlog::event(level, log_target, {}, {}, message);
    }
}

} // namespace

// Puts one waiting capture back on its way: its reply turns pending, the change is announced, and
// only then is the job queued. A capture no longer in the store counts as success with nothing
// queued.
Result<void> WaitingLine::send_waiting(State& state, std::string_view id) const {
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return {};
    }
    if (auto pending = hand_off_.mark_pending(state, id); !pending) {
        return pending;
    }
    if (auto shown = state.notify(id); !shown) {
        return shown;
    }
    // With `steer` false the job starts a turn of its own rather than being offered to the
    // thread's running one.
    return hand_off_.enqueue_job(
        state, Job{.capture_id = std::string(id), .typed = (*capture)->typed, .steer = false, .saved = true});
}

// Tries only the front capture of the line. `sending` holds its id while the attempt is under way,
// and further calls return early until settle_waiting or retry_dropped clears it.
void WaitingLine::retry_waiting(State& state) const {
    state.waiting.retry.reset();
    if (state.waiting.sending) {
        return;
    }
    auto waiting = state.store->waiting_connected_ids();
    if (!waiting) {
        log_line(vlog::Level::error, fmt::format("waiting captures not read: {}", waiting.error().text()));
        state.waiting.retries = 0;
        return;
    }
    if (waiting->empty()) {
        state.waiting.retries = 0;
        return;
    }
    const std::string id = waiting->front();
    log_capture(id, "trying the agent again");
    auto capture = state.store->get(id);
    // Read before send_waiting marks the reply pending, since what it showed while waiting would
    // be lost afterwards.
    const bool read = capture && *capture;
    state.waiting.reply = read ? (*capture)->reply : std::nullopt;
    state.waiting.reply_compact = read ? (*capture)->reply_compact : std::nullopt;
    // Set before the job is queued, so that settle_waiting can tell this attempt from an ordinary
    // one by its id.
    state.waiting.sending = id;
    if (auto sent = send_waiting(state, id); !sent) {
        log_failure(id, "not sent again", sent.error().text());
        // No attempt will follow to clear the id, and left set it would block every later retry.
        state.waiting.sending.reset();
    }
}

// Keeps at most one timer, and none while a retry is under way; calls made meanwhile leave the
// back-off count alone.
void WaitingLine::schedule_retry(State& state) const {
    if (state.waiting.retry || state.waiting.sending) {
        return;
    }
    // The count is used before it is raised: the first delay after a reset is retry_delay(0), the
    // next retry_delay(1).
    const auto delay = core_.timings.retry_delay(state.waiting.retries);
    ++state.waiting.retries;
    log_line(vlog::Level::info, fmt::format("trying the agent again in {}", delay_text(delay)));
    state.waiting.retry =
        Delayed::start_on(core_.executor(), core_.store_executor, delay, [weak = core_.weak()] {
            const auto pipeline = weak.upgrade();
            if (!pipeline) {
                return;
            }
            // retry_waiting resets `retry`, so the handle is moved out first; otherwise this task
            // would drop its own handle while running.
            auto state = pipeline->lock();
            // This very task: letting go of its handle calls off nothing that is still to run.
            auto self = std::exchange(state->waiting.retry, std::nullopt);
            pipeline->waiting_line().retry_waiting(*state);
        });
}

void WaitingLine::settle_waiting(State& state, std::string_view id, Attempt outcome) const {
    const bool was_retry = state.waiting.sending == id;
    if (was_retry) {
        // Cleared before anything else, because schedule_retry does nothing while `sending` is
        // set.
        state.waiting.sending.reset();
    }
    if (outcome == Attempt::taken) {
        state.waiting.retry.reset();
        state.waiting.retries = 0;
        // Only this agent's line is released: another agent may still be unable to take anything.
        const auto capture = state.store->get(id);
        // If the capture can't be read or names no destination, the whole connected line is
        // released instead.
        const auto agent = capture && *capture ? (*capture)->destination : std::nullopt;
        auto waiting = agent ? state.store->waiting_ids_for(*agent) : state.store->waiting_connected_ids();
        if (!waiting) {
            log_line(vlog::Level::error,
                     fmt::format("waiting captures not read: {}", waiting.error().text()));
            return;
        }
        if (waiting->empty()) {
            return;
        }
        log_line(vlog::Level::info,
                 fmt::format("the agent is taking messages again: sending {} that waited", waiting->size()));
        // These go out together without setting `sending`, so a later failure of one counts as an
        // ordinary attempt, not as the retry. One that can't be queued is logged and the rest
        // still go.
        for (const auto& waiting_id : *waiting) {
            if (auto sent = send_waiting(state, waiting_id); !sent) {
                log_failure(waiting_id, "not sent again", sent.error().text());
            }
        }
        return;
    }
    // Both cases arm the timer without asking the store whether anything waits.
    if (outcome == Attempt::out_of_credit || was_retry) {
        schedule_retry(state);
        return;
    }
    // An ordinary capture that wasn't taken arms the timer only when the line holds something; a
    // failed read counts as an empty line.
    const auto waiting = state.store->waiting_connected_ids();
    if (waiting && !waiting->empty()) {
        schedule_retry(state);
    }
}

// Takes the state lock itself, unlike the methods handed a State. Another id is ignored; for the
// one being retried, the next capture is tried at once, with no delay and no rise in the count.
void WaitingLine::retry_dropped(std::string_view id) const {
    auto state = core_.lock();
    if (state->waiting.sending == id) {
        state->waiting.sending.reset();
        retry_waiting(*state);
    }
}

void WaitingLine::send_unconnected(State& state) const {
    auto saved = state.store->waiting_unconnected_ids();
    if (!saved) {
        log_line(vlog::Level::error,
                 fmt::format("captures saved with no agent not read: {}", saved.error().text()));
        return;
    }
    if (saved->empty()) {
        return;
    }
    const auto registry = agent_picker_.agents();
    // With a registry this asks for an automatic agent; without one, the single configured
    // destination decides for all captures.
    const bool available = registry ? registry->automatic().has_value() : core_.destination != nullptr;
    std::size_t sent = 0;
    std::size_t kept = 0;
    for (const auto& id : *saved) {
        bool chosen_agent = false;
        if (registry) {
            auto capture = state.store->get(id);
            if (capture && *capture) {
                // An agent chosen for the conversation is enough to send, even with no automatic
                // agent. A failed lookup counts as no choice.
                auto selection = agent_picker_.chosen(state, (*capture)->conversation_id);
                chosen_agent = selection && *selection;
            }
        }
        if (!chosen_agent && !available) {
            ++kept;
            continue;
        }
        ++sent;
        if (auto sending = send_waiting(state, id); !sending) {
            log_failure(id, "not sent", sending.error().text());
        }
    }
    if (sent > 0) {
        log_line(vlog::Level::info,
                 fmt::format("an agent is connected: sending {} capture(s) saved without one", sent));
    }
    // With three saved, one having a chosen agent and no automatic agent around, one is sent, two
    // are kept and another look is scheduled.
    if (kept > 0) {
        schedule_agent_check(state);
    }
}

// Does nothing without a registry; the flag stops a second check from being started beside the
// first.
void WaitingLine::schedule_agent_check(State& state) const {
    if (!agent_picker_.agents() || state.waiting.agent_check) {
        return;
    }
    state.waiting.agent_check = true;
    spawn(core_.executor(), AgentPicker::agent_check(core_.timings.agent_check_delay, core_.weak()));
}

// Both steps run under one lock: the connected line is probed with a single capture, while those
// saved without an agent are all sent if one can be found.
void WaitingLine::resume_waiting() const {
    auto state = core_.lock();
    const auto waiting = state->store->waiting_connected_ids();
    if (waiting && !waiting->empty()) {
        log_line(vlog::Level::info,
                 fmt::format("{} capture(s) waiting for the agent; trying again", waiting->size()));
        retry_waiting(*state);
    }
    send_unconnected(*state);
}

} // namespace varnel_server::captures::turns
