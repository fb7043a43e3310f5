// A thread's way to its agent: the job queue and its drain task, typed messages, clean-ups and titles.

#include "common/log.hpp"
#include "common/time.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/text/cutting.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace varnel_server::captures {
namespace asio = boost::asio;
namespace vlog = varnel::log;

namespace {

// The list is taken by value because the shortened capture id is put in front of the caller's
// fields. With debug logging off the function ends before it touches them.
void debug(std::string_view id, vlog::FieldList fields, std::string_view message) {
    if (vlog::enabled(vlog::Level::debug, log_target)) {
        fields.insert(fields.begin(), vlog::field("capture", short_id(id)));
        vlog::event(vlog::Level::debug, log_target, {}, fields, message);
    }
}

} // namespace

// ---- The job queue ----

Result<void> Captures::enqueue_job(State& state, Job job) const {
    // A fixed destination or an agent registry is enough for the job to be queued; both must be
    // missing for the capture to stay local.
    if (!inner_->destination && !agents()) {
        // With no agent to hand anything to, captures stay local.
        return {};
    }
    auto capture = stored(state.store.get(job.capture_id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // A capture the store does not have queues nothing, and this counts as success.
    if (!*capture) {
        return {};
    }
    // Both ids are copied out first, because `job` is moved into the queue below while the log
    // lines and the drain still need them.
    const std::string thread_id = (*capture)->conversation_id;
    const std::string id = job.capture_id;
    const auto added = state.jobs.push(thread_id, std::move(job));
    // The job that opens a new queue starts the drain; a job that joins an existing queue is left
    // to the drain already running for it. A second drain here would let two jobs of one thread be
    // handed off side by side and lose their order.
    if (!added.new_queue) {
        debug(id, {vlog::field("behind", added.behind)}, "queued for the agent");
        return {};
    }
    debug(id, {}, "queued for the agent");
    spawn(executor(), drain(*this, thread_id));
    return {};
}

// Turns the two enums into the flags of a `Job`: `typed` is set for `Input::typed` and `steer` for
// `Steering::into_running`. A job made here is fresh, so `saved` is false.
Result<void> Captures::enqueue(State& state, std::string_view id, Input input, Steering steering) const {
    return enqueue_job(state, Job{.capture_id = std::string(id),
                                  .typed = input == Input::typed,
                                  .steer = steering == Steering::into_running,
                                  .saved = false});
}

// Holds the lock just for the lookup, so that `drain` has none while it waits for a hand-off. An
// empty result ends that drain.
std::optional<Job> Captures::next_job(const std::string& thread_id) const {
    auto state = lock();
    return state->jobs.next(thread_id);
}

// Gives the job back when the caller must go on with it, and none once it was filed behind the
// thread's saved jobs. A capture or thread that cannot be read gives the job back too, so a store
// failure here does not lose it.
std::optional<Job> Captures::behind_saved(State& state, Job job) const {
    auto capture = state.store.get(job.capture_id);
    if (!capture || !*capture) {
        return job;
    }
    const std::string thread_id = (*capture)->conversation_id;
    auto thread = state.store.conversation(thread_id);
    if (!thread || !*thread) {
        return job;
    }
    const auto& listed = (*thread)->captures;
    // An id the thread does not list gets the list's size as its position, one past the last
    // capture.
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
    // A saved job counts as earlier when its capture stands before this one in the thread. With
    // captures a, b, c and a job for c (position 2), a saved a (0) is earlier; an id that is not
    // listed gets 3 and is not.
    const bool filed = state.jobs.file_behind_saved(
        thread_id, job, [&](const std::string& saved) { return position_of(saved) < position; });
    if (!filed) {
        return job;
    }
    log_capture(id, "goes after what its thread had saved with no agent");
    return std::nullopt;
}

// Hands off one thread's jobs in turn: the next is asked for when the one before has ended, so
// each hand-off sees its predecessor finished. The handle is held by value, which keeps it valid
// across the suspensions.
asio::awaitable<void> Captures::drain(Captures self, std::string thread_id) {
    while (auto job = self.next_job(thread_id)) {
        // Copied because the job is moved into the hand-off, and the handler below still has to
        // name the capture.
        const std::string id = job->capture_id;
        try {
            // An exception must not leave the loop: later jobs of this queue start no drain of
            // their own, so they would stay where they are. It is logged, and the loop goes on
            // with the next job.
            co_await self.hand_off(std::move(*job));
        } catch (const std::exception&) {
            log_failure(id, "hand-off", "panicked");
        }
    }
}

// Waits for a clean-up still running on the capture, then passes the job on. What it needs is
// copied out under the lock, which is released before the first wait: `cleaned` takes the same
// lock before the signal is sent, so waiting with it held would block both.
asio::awaitable<void> Captures::hand_off(Job job) const {
    std::optional<CleanupDone> cleanup;
    HandOver hand_over;
    {
        auto state = lock();
        // No entry means there is nothing to wait for. `cleaned` erases the entry and stores the
        // text under one hold of the lock, so a hand-off that finds none comes after that text.
        if (const auto found = state->cleaning.find(job.capture_id); found != state->cleaning.end()) {
            cleanup = found->second.done;
        }
        // `set_hand_over` replaces the function under this lock; the copy lets a hand-off under
        // way finish with the function it started with.
        hand_over = inner_->hand_over;
    }
    if (cleanup) {
        debug(job.capture_id, {}, "waiting for its cleanup");
        // The signal comes after `cleaned` has returned, also when the cleaner failed or gave no
        // text, so a failed clean-up delays the message but does not stop it.
        co_await cleanup->async_wait(asio::use_awaitable);
    }
    if (hand_over) {
        co_await hand_over(*this, std::move(job));
    }
}

// Applies to each hand-off that reads the function from now on; one that has its copy already
// keeps it.
void Captures::set_hand_over(HandOver hand_over) const {
    auto state = lock();
    inner_->hand_over = std::move(hand_over);
}

// ---- Sending ----

Result<void> Captures::mark_pending(State& state, std::string_view id) const {
    // Runs before the destination is looked up; when it fails, the capture is not marked.
    if (auto frozen = freeze_agent(state, id); !frozen) {
        return frozen;
    }
    auto destination = destination_for(state, id);
    if (!destination) {
        return std::unexpected(std::move(destination.error()));
    }
    // The same test as in `enqueue_job`: with neither a destination nor a registry the capture
    // stays local and its reply status is left alone.
    if (!*destination && !agents()) {
        return {};
    }
    auto capture = stored(state.store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return {};
    }
    // Agents exist but none is chosen for this capture, so it is marked pending without naming a
    // destination. Otherwise the destination's id is stored with the mark.
    if (!*destination) {
        return stored(
            state.store.set_undispatched(id, wire::ReplyStatus::pending, std::nullopt, std::nullopt));
    }
    return stored(state.store.set_dispatch(id, (*destination)->id(), std::nullopt, wire::ReplyStatus::pending,
                                           std::nullopt, std::nullopt));
}

// Marks and announces the draft before it is queued. Each failure ends the operation at its step
// and leaves the earlier steps stored. The capture returned is read before queueing, so it shows
// the state as it was announced.
Result<wire::Capture> Captures::send_draft(State& state, std::string_view id, Steering steering) const {
    // `mark_pending` changes nothing when there is no agent; without this reset such a capture
    // would still be a draft after it was sent.
    if (auto reset = stored(state.store.set_reply_status(id, wire::ReplyStatus::none)); !reset) {
        return std::unexpected(std::move(reset.error()));
    }
    if (auto pending = mark_pending(state, id); !pending) {
        return std::unexpected(std::move(pending.error()));
    }
    if (auto shown = state.notify(id); !shown) {
        return std::unexpected(std::move(shown.error()));
    }
    auto capture = stored(state.store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    if (auto queued = enqueue(state, id, Input::dictated, steering); !queued) {
        return std::unexpected(std::move(queued.error()));
    }
    return std::move(**capture);
}

// Stores a typed message and queues it, under one hold of the lock. A failed `create` is the one
// failure returned as an error; after it the caller gets a capture back on every path, with the
// failure written on its reply.
Result<wire::Capture> Captures::add_text_from(std::string_view text, std::string_view device,
                                              const std::optional<std::string>& thread_id,
                                              const std::optional<Arrival>& arrival,
                                              const std::optional<traits::Location>& location) const {
    auto state = lock();
    const std::string id = new_uuid();
    const std::string started_at = varnel::time::now_iso();
    if (auto created = stored(state->store.create(id, device, started_at, thread_id, true)); !created) {
        return std::unexpected(std::move(created.error()));
    }
    // The message is stored from here on: a later failure shows on its reply instead of failing the request,
    // which a client would send again.
    auto rest = [&]() -> Result<void> {
        if (location) {
            if (auto placed = stored(state->store.set_location(id, *location)); !placed) {
                return placed;
            }
        }
        if (arrival) {
            if (auto routed = state->set_arrival(id, *arrival); !routed) {
                return routed;
            }
        }
        if (auto finished = stored(state->store.finish(id, text)); !finished) {
            return finished;
        }
        if (auto counted = stored(state->store.count_capture(id)); !counted) {
            return std::unexpected(std::move(counted.error()));
        }
        // Writing into an archived thread brings it back. The mark is read first, so a thread that
        // is not archived is not changed or announced for this.
        if (thread_id) {
            auto archived = stored(state->store.is_archived(*thread_id));
            if (!archived) {
                return std::unexpected(std::move(archived.error()));
            }
            if (*archived) {
                if (auto restored = state->archive(*thread_id, false); !restored) {
                    return restored;
                }
            }
        }
        log_capture(id, fmt::format("typed ({}): {}", device, text::prefix(text, 80)));
        if (auto pending = mark_pending(*state, id); !pending) {
            return pending;
        }
        if (auto shown = state->notify(id); !shown) {
            return shown;
        }
        // With no agent there is no reply to wait for, so the title is asked for now, from the
        // message alone.
        if (!inner_->destination && !agents()) {
            if (auto titled = summarize(*state, id, std::string(text), std::nullopt); !titled) {
                return titled;
            }
        }
        return {};
    }();
    // Writes the error on the message's reply and announces it. It may run while the store itself
    // is failing, so its own failures are logged and go no further.
    const auto show_failure = [&](const Error& error) {
        log_failure(id, "message not sent", error.text());
        if (auto marked =
                state->store.set_undispatched(id, wire::ReplyStatus::failed, error.text(), error.text());
            !marked) {
            log_failure(id, "failure not stored", marked.error().text());
        }
        if (auto shown = state->notify(id); !shown) {
            log_failure(id, "not announced", shown.error().text());
        }
    };
    std::optional<Error> failure;
    if (!rest) {
        failure = std::move(rest.error());
        show_failure(*failure);
    }
    // Read after the failure was stored, so that the capture returned carries it.
    auto capture = stored(state->store.get(id));
    // A message whose earlier steps failed is not queued: its reply already says that it failed,
    // and the client has been told so.
    if (capture && *capture && !failure) {
        if (auto queued = enqueue(*state, id, Input::typed, Steering::own_turn); !queued) {
            failure = std::move(queued.error());
            show_failure(*failure);
            // The copy read above is from before the failure was stored, so it is read again.
            capture = stored(state->store.get(id));
        }
    }
    if (capture && *capture) {
        return std::move(**capture);
    }
    // Reached when all steps worked but the message could not be read back: either the store has
    // no such capture or the read failed.
    if (!failure) {
        failure = capture ? Error::of(Error::Kind::unknown_capture) : std::move(capture.error());
        show_failure(*failure);
    }
    // What is known of the stored message, when the store cannot give it back.
    wire::Capture known;
    known.id = id;
    // A message sent without a thread opens one that bears its own id: message m with no thread is
    // shown in thread m. `summarize` relies on the same equality.
    known.conversation_id = thread_id.value_or(id);
    known.device = std::string(device);
    known.started_at = started_at;
    known.transcript = std::string(text);
    known.typed = true;
    known.reply_status = wire::ReplyStatus::failed;
    known.reply = failure->text();
    return known;
}

// ---- Clean-ups and titles ----

void Captures::start_cleanup(State& state, std::string_view id, const std::string& text) const {
    // Starts a clean-up and lists it in `cleaning`, where `hand_off` finds its signal. A second
    // clean-up of the same capture replaces the entry: when number 1 ends while the entry holds
    // number 2, `cleaned` neither applies its text nor removes the entry.
    const std::uint64_t number = ++state.cleanups;
    CleanupDone done;
    state.cleaning.insert_or_assign(std::string(id), Cleaning{done, number});
    auto pending = inner_->cleaner->clean(text);
    // The task takes all it needs as parameters and captures nothing. Parameters are kept in the
    // coroutine's frame, while captures would sit in the lambda object, which is gone once this
    // function returns.
    auto task = [](Captures pipeline, std::string id, std::string text, std::uint64_t number,
                   recording::Sender<bool> signal, decltype(pending) pending,
                   std::chrono::steady_clock::time_point started) -> asio::awaitable<void> {
        auto outcome = co_await std::move(pending);
        const std::optional<std::string> cleaned = outcome ? std::move(*outcome) : std::nullopt;
        // Must come before the signal: a hand-off that wakes up earlier could send the words as
        // they were before the clean-up.
        pipeline.cleaned(id, number, text, cleaned, started);
        signal.send(true);
    };
    spawn(executor(), task(*this, std::string(id), text, number, recording::Sender<bool>(done),
                           std::move(pending), std::chrono::steady_clock::now()));
}

// Stores the cleaned words if this is still the capture's latest clean-up, the cleaner gave some
// text and the transcript is unchanged. In other cases the words in the store stand. Failures are
// logged, as no caller waits for them.
void Captures::cleaned(std::string_view id, std::uint64_t number, const std::string& uncleaned,
                       const std::optional<std::string>& cleaned_text,
                       std::chrono::steady_clock::time_point started) const {
    auto state = lock();
    const auto found = state->cleaning.find(id);
    const bool current = found != state->cleaning.end() && found->second.number == number;
    if (current) {
        state->cleaning.erase(found);
    }
    // Ends up as the cleaned words if they were applied, else the words that went in; the title is
    // made from it.
    std::string text = uncleaned;
    if (current && cleaned_text && !cleaned_text->empty()) {
        auto apply = [&]() -> Result<bool> {
            auto capture = stored(state->store.get(id));
            if (!capture) {
                return std::unexpected(std::move(capture.error()));
            }
            // The capture may have been deleted or its words changed while the cleaner ran;
            // storing now would put a version of the old words over the new ones.
            if (!*capture || (*capture)->transcript != uncleaned) {
                return false;
            }
            if (auto set = stored(state->store.set_cleaned(id, *cleaned_text, uncleaned)); !set) {
                return std::unexpected(std::move(set.error()));
            }
            if (auto shown = state->notify(id); !shown) {
                return std::unexpected(std::move(shown.error()));
            }
            return true;
        };
        auto applied = apply();
        if (!applied) {
            log_failure(id, "cleanup not stored", applied.error().text());
        } else if (*applied) {
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            log_capture(
                id, fmt::format("cleaned up in {} ms: {}", took.count(), text::prefix(*cleaned_text, 80)));
            text = *cleaned_text;
        }
    }
    // Runs whether or not the clean-up was applied, so a thread without an agent can be titled
    // even when its cleaner failed.
    if (!inner_->destination && !agents()) {
        if (auto titled = summarize(*state, id, text, std::nullopt); !titled) {
            log_failure(id, "not titled", titled.error().text());
        }
    }
}

// Asks for a title in the background and returns at once; `titled` stores it later under its own
// lock. Without a title maker it succeeds and does nothing.
Result<void> Captures::summarize(State& state, std::string_view id, const std::string& text,
                                 const std::optional<std::string>& reply) const {
    if (!inner_->titles) {
        return {};
    }
    auto capture = stored(state.store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // A thread takes its title from the capture that opened it, whose id is also the thread's id.
    // Capture b in thread a asks for none.
    if (!*capture || (*capture)->conversation_id != id) {
        return {};
    }
    auto pending = inner_->titles->make(text, reply);
    auto task = [](Captures pipeline, std::string thread_id,
                   decltype(pending) pending) -> asio::awaitable<void> {
        auto title = co_await std::move(pending);
        if (!title) {
            log_conversation(thread_id, fmt::format("no title: {}", title.error()));
            co_return;
        }
        pipeline.titled(thread_id, *title);
    };
    spawn(executor(), task(*this, std::string(id), std::move(pending)));
    return {};
}

// Takes the lock itself, because the title arrives long after `summarize` has returned. An empty
// title leaves the thread as it is.
void Captures::titled(std::string_view thread_id, const std::string& title) const {
    if (title.empty()) {
        return;
    }
    auto state = lock();
    auto stored_title = [&]() -> Result<bool> {
        auto opener = stored(state->store.get(thread_id));
        if (!opener) {
            return std::unexpected(std::move(opener.error()));
        }
        // The opening capture was deleted while the title was being made, so the title is dropped
        // without a log line.
        if (!*opener) {
            return false;
        }
        if (auto set = stored(state->store.set_summary(thread_id, title)); !set) {
            return std::unexpected(std::move(set.error()));
        }
        if (auto shown = state->notify_conversation(thread_id); !shown) {
            return std::unexpected(std::move(shown.error()));
        }
        return true;
    }();
    if (!stored_title) {
        log_conversation(thread_id, fmt::format("title not stored: {}", stored_title.error().text()));
    } else if (*stored_title) {
        log_conversation(thread_id, fmt::format("titled: {}", title));
    }
}

} // namespace varnel_server::captures
