/*
 * Keeps what the speech helper and the sessions share: the model's status, the helper's input
 * queue and the one current session. A session calls check_ready() until there is an answer, then
 * start(), audio() for its chunks, finalize() and finish(). The helper's events come in through
 * event(), which updates the status, calls the partial callback or passes a result through
 * deliver() to the waiter that finalize() left. lost(), start_failed() and restarted() record the
 * helper's failures and replacement. mutex_ guards state_, while status_ carries a version that
 * waiters compare to notice a change.
 */
#include "server/stt/shared.hpp"

#include "common/encoding.hpp"
#include "common/log.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace varnel_server::stt {
namespace asio = boost::asio;
namespace vlog = varnel::log;
using namespace asio::experimental::awaitable_operators;

namespace {

std::optional<wire::SpeechPhase> phase_of(const std::optional<std::string>& word) {
    if (word == "downloading") {
        return wire::SpeechPhase::downloading;
    }
    if (word == "preparing") {
        return wire::SpeechPhase::preparing;
    }
    return std::nullopt;
}

std::optional<double> fraction_of(std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction)) {
        return std::nullopt;
    }
    return std::clamp(*fraction, 0.0, 1.0);
}

void log_for(vlog::Level level, const std::string& id, std::string message) {
    if (vlog::enabled(level, "stt")) {
        vlog::event(level, "stt", {}, {vlog::field("capture", id)}, message);
    }
}

} // namespace

wire::SpeechStatus speech_of(const Status& status) {
    wire::SpeechStatus speech;
    if (const auto* loading = std::get_if<Loading>(&status)) {
        speech.state = wire::SpeechState::loading;
        speech.phase = loading->phase;
        speech.fraction = loading->fraction;
        speech.total_bytes = loading->total_bytes;
        speech.error = loading->error;
    } else if (const auto* ready = std::get_if<Ready>(&status)) {
        speech.state = wire::SpeechState::ready;
        speech.model = ready->model;
    } else {
        speech.state = wire::SpeechState::stopped;
        speech.error = std::get<Failed>(status).error.text();
    }
    return speech;
}

std::string model_of(const Status& status) {
    if (const auto* ready = std::get_if<Ready>(&status)) {
        return ready->model;
    }
    return "loading";
}

// The first text is kept, and only the call that stored it returns true, so deliver() logs the
// damage once per session.
bool DamagedCell::set(std::string text) {
    std::lock_guard lock(mutex_);
    if (text_) {
        return false;
    }
    text_ = std::move(text);
    return true;
}

std::optional<std::string> DamagedCell::get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

// Dropping a sender is an answer too: the receiver wakes, finds no result and reports that the
// session ended.
ReplySender::~ReplySender() {
    if (receiver_) {
        receiver_->set(std::nullopt); // no effect once a result was sent
    }
}

void ReplySender::send(SttResult result) {
    if (receiver_) {
        receiver_->set(std::move(result));
    }
}

Shared::Shared(LineSender input, std::chrono::milliseconds finalize_base, SttLimits limits)
    : finalize_base_(finalize_base), limits_(limits) {
    state_.input.emplace(std::move(input));
}

std::uint64_t Shared::failures() const {
    std::lock_guard lock(mutex_);
    return state_.failures;
}

void Shared::event(SttEvent event) {
    std::unique_lock lock(mutex_);
    const Status status = status_.get();
    const bool loading = std::holds_alternative<Loading>(status);
    Current* current = state_.current ? &*state_.current : nullptr;

    if (auto* progress = std::get_if<event::Progress>(&event)) {
        // A late progress line must not turn a ready or failed status back into loading.
        if (!loading) {
            return;
        }
        const Loading next{
            phase_of(progress->phase), fraction_of(progress->fraction), progress->total_bytes, {}};
        status_.modify([&](Status& value) {
            if (value == Status(next)) {
                return false;
            }
            value = next;
            return true;
        });
    } else if (auto* ready = std::get_if<event::Ready>(&event)) {
        if (loading) {
            status_.set(Ready{std::move(ready->model)});
        }
    } else if (auto* partial = std::get_if<event::Partial>(&event)) {
        if (current == nullptr || current->id != partial->id || current->failure) {
            return;
        }
        // The shared pointer is copied and the mutex released before the call, so the callback may
        // use Shared again and stays alive even if finish() drops the session meanwhile. `current`
        // must not be touched after the unlock.
        const auto callback = current->on_partial;
        lock.unlock();
        (*callback)(std::move(partial->text));
    } else if (auto* final = std::get_if<event::Final>(&event)) {
        if (current != nullptr && current->id == final->id) {
            deliver(std::move(final->text));
        }
    } else if (auto* error = std::get_if<event::Error>(&event)) {
        if (!error->id && loading) {
            vlog::error("stt", "the sidecar couldn't load its model: {}", error->message);
            // Only kept for now; lost() later shows it as the loading error in place of its own.
            state_.load_error = std::move(error->message);
        } else if (current != nullptr && (error->id ? *error->id == current->id : true)) {
            // Reached for an error with the current id, and for one without an id when the model
            // is not loading, which is then charged to the current session.
            deliver(std::unexpected(SttError::helper(std::move(error->message))));
        }
    }
}

// The caller must hold mutex_ and have checked that there is a current session.
void Shared::deliver(SttResult result) {
    Current& current = *state_.current;
    if (current.waiter) {
        auto waiter = std::move(current.waiter);
        // A moved-from optional still holds a value, so without the reset a second answer would go
        // to a sender already used.
        current.waiter.reset();
        waiter->send(std::move(result));
        return;
    }
    // A final before the end was asked for has nobody to go to; an error then marks the audio as damaged.
    if (result || current.ended || current.failure) {
        return;
    }
    if (current.damaged->set(result.error().text())) {
        log_for(vlog::Level::error, current.id,
                fmt::format("the sidecar failed on part of the audio: {}", result.error().text()));
    }
}

// Returns whether the model was ready when the helper was lost. Only a loss before that counts as
// a failed attempt.
bool Shared::lost(const SttError& error, Status next) {
    std::lock_guard lock(mutex_);
    state_.input.reset();
    const auto load_error = std::exchange(state_.load_error, std::nullopt);
    if (auto* loading = std::get_if<Loading>(&next)) {
        loading->error = load_error ? *load_error : error.text();
    }
    if (state_.current) {
        Current& current = *state_.current;
        if (current.waiter) {
            auto waiter = std::move(current.waiter);
            current.waiter.reset();
            waiter->send(std::unexpected(error));
        }
        // The first failure is kept. Once set, it stops audio() from sending this session's chunks
        // to a restarted helper and becomes the result of finalize().
        if (!current.failure) {
            current.failure = error;
        }
    }
    const bool was_ready = std::holds_alternative<Ready>(status_.get());
    if (!was_ready) {
        ++state_.failures;
        state_.last_error = error;
    }
    status_.set(std::move(next));
    return was_ready;
}

void Shared::start_failed(const SttError& error) {
    std::lock_guard lock(mutex_);
    ++state_.failures;
    state_.last_error = error;
    status_.modify([&](Status& value) {
        if (auto* loading = std::get_if<Loading>(&value)) {
            loading->error = error.text();
        }
        return true; // waiters compare the failure count again
    });
}

// The status is left alone, so sessions go on waiting until the new helper reports ready.
void Shared::restarted(LineSender input) {
    std::lock_guard lock(mutex_);
    state_.input.reset();
    state_.input.emplace(std::move(input));
}

Shared::Readiness Shared::check_ready(std::optional<std::uint64_t> since) const {
    // The snapshot is taken before the failure count is read. A failure counted in between also
    // changes the status version, so a wait on the version returned here ends at once and the
    // count is checked again.
    const auto seen = status_.snapshot();
    if (const auto* ready = std::get_if<Ready>(&seen.value)) {
        return {SttResult(ready->model), seen.version};
    }
    if (const auto* failed = std::get_if<Failed>(&seen.value)) {
        return {SttResult(std::unexpected(failed->error)), seen.version};
    }
    // Without `since` a loading model is waited for through any number of failures. With a `since`
    // of 2 the wait gives up when the count reaches 3.
    if (since) {
        std::lock_guard lock(mutex_);
        if (state_.failures > *since) {
            return {std::unexpected(state_.last_error ? SttError::not_restarted(*state_.last_error)
                                                      : SttError::session_ended()),
                    seen.version};
        }
    }
    return {std::nullopt, seen.version};
}

asio::awaitable<void> Shared::status_changed(std::uint64_t since_version) const {
    co_await status_.async_wait_change(since_version, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<SttResult> Shared::ready(std::optional<std::uint64_t> since) {
    for (;;) {
        auto readiness = check_ready(since);
        if (readiness.answer) {
            co_return std::move(*readiness.answer);
        }
        co_await status_changed(readiness.version);
    }
}

// Each opener leaves its own gate and takes the one before it in one step under the lock, so
// sessions form a queue and no two wait on the same gate. The first gets nothing.
std::optional<Gate> Shared::swap_gate(Gate newest) {
    std::lock_guard lock(mutex_);
    return std::exchange(state_.gate, std::move(newest));
}

// The caller must hold mutex_. Having no input counts as sent, because lost() records the failure
// on the session itself; only a full queue gives false.
bool Shared::send(const SttRequest& request) {
    if (!state_.input) {
        return true;
    }
    return state_.input->send(request_line(request)) != InputQueue::Queued::full;
}

SttError Shared::backlog() const {
    return SttError::input_backlog(state_.input ? state_.input->waiting_bytes() : 0);
}

bool Shared::start(const std::string& id, std::shared_ptr<const PartialCallback> on_partial,
                   std::shared_ptr<DamagedCell> damaged) {
    std::lock_guard lock(mutex_);
    // Checked again under the mutex, as lost() may have run since check_ready(); false sends the
    // caller back to look at the status.
    if (!std::holds_alternative<Ready>(status_.get())) {
        return false;
    }
    state_.current.reset();
    state_.current.emplace(
        Current{id, std::move(on_partial), std::move(damaged), std::nullopt, std::nullopt, false});
    // A full queue still counts as started, and finalize() then reports the backlog.
    if (!send(SttRequest::start(id))) {
        state_.current->failure = backlog();
    }
    return true;
}

void Shared::audio(const std::string& id, std::span<const std::uint8_t> chunk) {
    // Encoded before locking, so that a large chunk does not hold up event().
    std::string pcm = varnel::encoding::base64(chunk);
    std::lock_guard lock(mutex_);
    if (!state_.current || state_.current->id != id || state_.current->failure) {
        return;
    }
    if (!send(SttRequest::audio(id, std::move(pcm)))) {
        state_.current->failure = backlog();
    }
}

asio::awaitable<SttResult> Shared::finalize(std::string id, std::uint64_t total_bytes) {
    const auto timeout = finalize_timeout(total_bytes);
    ReplyReceiver reply;
    {
        // The lock ends with this block, since event() needs the mutex to deliver the answer
        // during the wait below.
        std::lock_guard lock(mutex_);
        if (!state_.current || state_.current->id != id) {
            co_return std::unexpected(SttError::session_ended());
        }
        Current& current = *state_.current;
        if (current.failure) {
            co_return std::unexpected(*current.failure);
        }
        current.waiter.reset();
        // The waiter is in place before the end is sent, so even an immediate final finds it.
        current.waiter.emplace(reply);
        current.ended = true;
        if (!send(SttRequest::end(id))) {
            current.failure = backlog();
            current.waiter.reset();
            co_return std::unexpected(*current.failure);
        }
    }
    asio::steady_timer deadline(co_await asio::this_coro::executor, timeout);
    // Whichever wait finishes first cancels the other; as_tuple hands over that cancellation as a
    // value where it would otherwise throw.
    co_await (reply.async_wait(asio::as_tuple(asio::use_awaitable)) ||
              deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    // A reply that came with the time-out still counts.
    if (auto answered = reply.peek()) {
        if (*answered) {
            co_return std::move(**answered);
        }
        co_return std::unexpected(SttError::session_ended());
    }
    co_return std::unexpected(SttError::timed_out(timeout));
}

void Shared::finish(const std::string& id) {
    std::lock_guard lock(mutex_);
    // The id is compared so that a late call cannot remove a newer session.
    if (state_.current && state_.current->id == id) {
        state_.current.reset();
    }
}

// Adds the audio's length to the base at 32 bytes per millisecond, rounded to the nearest: 111
// bytes add 3 ms, 112 add 4.
std::chrono::milliseconds Shared::finalize_timeout(std::uint64_t total_bytes) const {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Both steps stop at the largest value where they would otherwise wrap round to a short
    // time-out.
    const std::uint64_t scaled = total_bytes > most / 1000 ? most : total_bytes * 1000;
    const std::uint64_t rounded = scaled > most - 16000 ? most : scaled + 16000;
    const std::uint64_t audio_ms = rounded / 32000;
    // What can still be added without overflowing milliseconds; taking the smaller value also
    // keeps the cast in range. The base must not be negative, or this subtraction itself
    // overflows.
    const auto room =
        static_cast<std::uint64_t>(std::chrono::milliseconds::max().count() - finalize_base_.count());
    return finalize_base_ + std::chrono::milliseconds(static_cast<std::int64_t>(std::min(audio_ms, room)));
}

} // namespace varnel_server::stt
