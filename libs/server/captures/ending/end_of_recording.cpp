// What happens when a recording ends: late chunks, the switch to finalization, the final transcript and what
// follows it.

#include "server/captures/ending/end_of_recording.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "server/captures/core.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/log.hpp"
#include "server/captures/recording/failures.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/wording/cleanups.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/text/cutting.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_server::captures::recording {

// The capture key is written even without a capture, as null, so the object has the same three
// keys in each answer.
void to_json(nlohmann::ordered_json& out, const Ended& ended) {
    out = nlohmann::ordered_json::object();
    out["transcript"] = ended.transcript;
    if (ended.capture) {
        out["capture"] = *ended.capture;
    } else {
        out["capture"] = nullptr;
    }
    out["stored"] = ended.stored;
}

std::string write(const Ended& ended) {
    nlohmann::ordered_json out;
    to_json(out, ended);
    // No indentation, and bytes that are not valid UTF-8 become replacement characters; with the
    // default handler dump would throw on them.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace varnel_server::captures::recording

namespace varnel_server::captures::ending {
namespace asio = boost::asio;
namespace vlog = varnel::log;
using namespace asio::experimental::awaitable_operators;
using recording::Clock;
using recording::Ended;
using recording::Ending;
using recording::Finalized;
using recording::SharedEnd;

namespace {

constexpr auto late_chunk_window = std::chrono::seconds(4);
constexpr auto end_poll = std::chrono::milliseconds(100);

bool is_blank(std::string_view text) {
    return varnel::text::trim(text).empty();
}

void debug(const vlog::Span& span, vlog::FieldList fields, std::string_view message) {
    if (vlog::enabled(vlog::Level::debug, log_target)) {
        vlog::event(vlog::Level::debug, log_target, span, fields, message);
    }
}

// Hold maps to a turn of its own too, but the callers here filter it out first: end_done tests for
// it and keep_heard returns before it enqueues.
Steering steering_of(recording::Mode mode) {
    return mode == recording::Mode::steer ? Steering::into_running : Steering::own_turn;
}

// The end task's outcome as the end request receives it: the end task threw, or its result; no result when
// the task was dropped unfinished.
struct EndTask {
    std::exception_ptr panic;
    std::optional<Result<Ending>> result;
};

} // namespace

// Waits twice: without a limit of its own for end_when_complete, then for the transcription, but
// for no longer than end_wait. An answer that is already final skips the second wait.
asio::awaitable<Result<Ended>> EndOfRecording::end(std::string id, recording::End end) const {
    const auto span = capture_span(id);
    // A task of its own, so that a client that hangs up does not stop the end.
    varnel::async::SharedResult<EndTask> task;
    spawn(core_.executor(), end_when_complete(core_.handle(), id, std::move(end)),
          [id, sender = recording::Sender<EndTask>(task)](std::exception_ptr panic,
                                                          Result<Ending> result) mutable {
              // Logged here because the request may be gone by now, and then nobody rethrows it.
              if (panic) {
                  log_failure(id, "end", varnel::log::exception_text(panic));
              }
              sender.send(EndTask{panic, std::move(result)});
          });
    co_await task.async_wait(asio::as_tuple(asio::use_awaitable));
    EndTask outcome = task.peek().value_or(EndTask{});
    if (outcome.panic) {
        std::rethrow_exception(outcome.panic);
    }
    if (!outcome.result) {
        co_return std::unexpected(Error::of(Error::Kind::shutting_down));
    }
    if (!*outcome.result) {
        co_return std::unexpected(std::move(outcome.result->error()));
    }
    Ending& ending = **outcome.result;
    if (auto* ended = std::get_if<Ended>(&ending)) {
        co_return std::move(*ended);
    }
    SharedEnd shared = std::get<SharedEnd>(ending);
    asio::steady_timer timer(core_.executor(), core_.timings.end_wait);
    // Whichever finishes first cancels the other; index 1 is the timer. Running out of time ends
    // only this request's wait: the transcription goes on, and a repeated /end gets the same
    // shared result or the finished capture.
    auto first = co_await (shared.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (first.index() == 1) {
        co_return std::unexpected(Error::of(Error::Kind::still_transcribing));
    }
    Finalized finalized = shared.peek().value_or(Finalized{});
    if (!finalized) {
        co_return std::unexpected(Error::of(Error::Kind::shutting_down));
    }
    // Several requests can wait for one result, so its error is held by shared pointer and wrapped
    // here, not moved out.
    if (!*finalized) {
        co_return std::unexpected(Error::shared(finalized->error()));
    }
    co_return std::move(**finalized);
}

// Asks end_step again and again what to do next. That decision is made under the state lock; the
// slow parts, pausing for chunks and reading the file, happen here without it.
asio::awaitable<Result<Ending>> EndOfRecording::end_when_complete(Captures self, std::string id,
                                                                  recording::End end) {
    const auto span = capture_span(id);
    vlog::FieldList fields{vlog::field("chunks", end.chunk_count)};
    if (end.audio_bytes) {
        fields.push_back(vlog::field("bytes", *end.audio_bytes));
    }
    debug(span, std::move(fields), "/end");
    const auto deadline = Clock::now() + late_chunk_window;
    // Carries the audio read from disk into the next call of end_step, which does not read it
    // itself while it holds the lock.
    std::optional<std::string> held;
    bool said_waiting = false;
    for (;;) {
        // Judged before each look: at 3.95 s chunks may still come, at 4.05 s end_step is told to
        // stop waiting and settles the matter with what is there.
        const auto late =
            Clock::now() >= deadline ? recording::LateChunks::waited_out : recording::LateChunks::may_come;
        auto look = [&] { return self.ending().end_step(id, end, late, held); };
        auto step = co_await self.step(std::move(look));
        if (!step) {
            co_return std::unexpected(std::move(step.error()));
        }
        if (std::holds_alternative<recording::Wait>(*step)) {
            if (!said_waiting) {
                debug(span, {}, "/end waiting for late chunks");
                said_waiting = true;
            }
            asio::steady_timer pause(self.executor(), end_poll);
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        if (auto* read = std::get_if<recording::ReadAudio>(&*step)) {
            auto audio = co_await self.speech().read_audio(read->path);
            if (!audio) {
                co_return std::unexpected(std::move(audio.error()));
            }
            // Back to end_step instead of straight to transcription, since the capture may have
            // changed while the file was read.
            held = std::move(*audio);
            continue;
        }
        co_return std::move(*step);
    }
}

// Takes the cases in order: done, discarded, failed and retried, then live. Returns Wait or
// ReadAudio when the caller has to do something first; calling it again starts from the top with
// fresh state.
Result<Ending> EndOfRecording::end_step(std::string_view id, const recording::End& end,
                                        recording::LateChunks late, std::optional<std::string>& held) const {
    auto state = core_.lock();
    auto row = stored(state->store->get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (*row && (*row)->status == wire::CaptureStatus::done) {
        return end_done(*state, id, end, **row);
    }
    if (!*row) {
        // A capture discarded at 64000 bytes answers an end for 64000 as finished with nothing
        // stored. Without a size, or with another one, the end falls through to the
        // unknown-capture error unless the id is live again.
        if (const auto gone = state->discarded.find(id); gone != state->discarded.end() && end.audio_bytes &&
                                                         gone->second.audio_bytes == *end.audio_bytes) {
            return Ended{"", std::nullopt, false};
        }
    }
    // A failed capture is transcribed again only if the end names a size and all of it is on disk:
    // 64000 named and 64000 stored will do, 64000 and 63000 will not. No live entry may exist, as
    // that would be a recording still in progress.
    if (*row && (*row)->status == wire::CaptureStatus::failed && !state->live.contains(id) &&
        end.audio_bytes && *end.audio_bytes > 0 && *end.audio_bytes == (*row)->audio_bytes) {
        auto path = stored(state->store.audio_path(id));
        if (!path) {
            return std::unexpected(std::move(path.error()));
        }
        std::error_code ignored;
        if (std::filesystem::exists(*path, ignored)) {
            // First time round the path is returned for reading; the second time the audio is at
            // hand and the session is reopened with it.
            if (!held) {
                return recording::ReadAudio{std::move(*path)};
            }
            log_capture(id, "/end retried after failing; transcribing again");
            speech_.reopen(*state, id, *held, end.chunk_count);
            held.reset();
            if (auto status =
                    stored(state->store->set_capture(id, store::CaptureColumn::status, "recording"));
                !status) {
                return std::unexpected(std::move(status.error()));
            }
        }
    }
    const auto found = state->live.find(id);
    if (found == state->live.end()) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    auto& live = found->second;
    // With 12 chunks announced and 10 received, the two missing ones are waited for, but not past
    // the window and not once the recording is finalizing.
    if (live.next_seq < end.chunk_count && late == recording::LateChunks::may_come && !live.finalizing()) {
        return recording::Wait{};
    }
    auto now = stored(state->store->get(id));
    if (!now) {
        return std::unexpected(std::move(now.error()));
    }
    const std::int64_t here = *now ? (*now)->audio_bytes : 0;
    // Both counts must match exactly, more being as wrong as fewer; the size is compared only if
    // the end named one. The live entry is left as it is, still open.
    if (end.chunk_count != live.next_seq || (end.audio_bytes && *end.audio_bytes != here)) {
        debug(capture_span(id), {vlog::field("chunks", live.next_seq), vlog::field("bytes", here)},
              "/end: the upload is incomplete");
        return std::unexpected(Error::of(Error::Kind::retry_upload));
    }
    // Set before finalize, and also when finalization is already running: transcribed reads the
    // mode when the text arrives, so an /end to send still overrides the hold set by a cut-off.
    live.mode = end.mode;
    if (auto expected = stored(state->store->set_expected_audio_bytes(id, here)); !expected) {
        return std::unexpected(std::move(expected.error()));
    }
    if (auto routed = state->set_arrival(id, end.arrival); !routed) {
        return std::unexpected(std::move(routed.error()));
    }
    auto shared = finalize(*state, id);
    if (!shared) {
        return std::unexpected(std::move(shared.error()));
    }
    return std::move(*shared);
}

Result<Ended> EndOfRecording::end_done(State& state, std::string_view id, const recording::End& end,
                                       const wire::Capture& done) const {
    const std::int64_t here = done.audio_bytes;
    // Written before the comparison, so the size the device named is kept even when the answer is
    // keep_local.
    if (auto expected = stored(state.store->set_expected_audio_bytes(id, end.audio_bytes.value_or(here)));
        !expected) {
        return std::unexpected(std::move(expected.error()));
    }
    if (end.audio_bytes && *end.audio_bytes != here) {
        return std::unexpected(Error::of(Error::Kind::keep_local));
    }
    Ended answer{done.transcript.value_or(""), done, true};
    // A named size equals the stored one by now, so the draft is complete. Without a size nothing
    // shows that, and the draft is returned as it is.
    if (done.reply_status == wire::ReplyStatus::draft && end.audio_bytes) {
        if (!is_blank(answer.transcript)) {
            if (end.mode != recording::Mode::hold) {
                log_capture(id, "/end for all of the draft: sending it");
                auto sent = hand_off_.send_draft(state, id, steering_of(end.mode));
                if (!sent) {
                    return std::unexpected(std::move(sent.error()));
                }
                answer.capture = std::move(*sent);
            }
        } else if (done.unheard) {
            // The draft status goes and the capture is counted now, because keep_unheard does not
            // count one that it keeps as a draft.
            if (auto reset = stored(state.store->set_reply_status(id, wire::ReplyStatus::none)); !reset) {
                return std::unexpected(std::move(reset.error()));
            }
            if (auto counted = stored(state.store->count_capture(id)); !counted) {
                return std::unexpected(std::move(counted.error()));
            }
            log_capture(id, "/end for all of it; nothing heard, kept with its audio");
            auto again = stored(state.store->get(id));
            if (!again) {
                return std::unexpected(std::move(again.error()));
            }
            answer.capture = std::move(*again);
        } else {
            // Blank and without the unheard mark, as keep_unheard leaves a silent draft that was
            // queued. Now that it is complete it is discarded like other silence.
            if (auto discarded = state.discard(id); !discarded) {
                return std::unexpected(std::move(discarded.error()));
            }
            answer = Ended{"", std::nullopt, false};
        }
    }
    return answer;
}

// Moves a live recording to finalizing once; a further call gets the same shared result and starts
// nothing. The caller holds the state lock throughout, and the result arrives later from a spawned
// task.
Result<SharedEnd> EndOfRecording::finalize(State& state, std::string_view id) const {
    const auto found = state.live.find(id);
    if (found == state.live.end()) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    auto& live = found->second;
    if (auto* finalizing = live.finalizing()) {
        return finalizing->result;
    }
    // The new recording is now the one that counts, so the attempt before it can no longer be put
    // back and its audio goes. A file that cannot be removed does not stop the end.
    if (auto previous = std::exchange(live.previous, std::nullopt)) {
        auto path = stored(state.store->previous_audio_path(id));
        auto removed = path ? recording::remove_file(*path) : Result<void>(std::unexpected(path.error()));
        if (!removed) {
            log_failure(id, "the earlier fragment's audio not removed", removed.error().text());
        }
    }
    // Stored before the stage changes, so a failed write returns with the recording still open.
    if (auto status = stored(state.store->set_capture(id, store::CaptureColumn::status, "finalizing"));
        !status) {
        return std::unexpected(std::move(status.error()));
    }
    SharedEnd result;
    // Moved out first, since the assignment to stage destroys the recording held there, along with
    // its session.
    recording::Recording recording = std::move(*live.recording());
    live.stage = recording::Finalizing{result};
    debug(capture_span(id), {}, "finalizing: ending the STT session");
    const auto pipeline = core_.handle();
    const std::string capture_id(id);
    spawn(core_.executor(), finalization(pipeline, capture_id, std::move(recording.session), Clock::now()),
          [pipeline, capture_id, sender = recording::Sender<Finalized>(result)](std::exception_ptr panic,
                                                                                Finalized finalized) mutable {
              if (panic) {
                  log_failure(capture_id, "finalization", varnel::log::exception_text(panic));
                  // Those waiting for the end hear of it once the capture is failed.
                  auto abandon = [pipeline, capture_id, sender = std::move(sender)]() mutable {
                      pipeline.ending().abandon(capture_id);
                      sender.send(std::unexpected(
                          std::make_shared<const Error>(Error::of(Error::Kind::interrupted))));
                  };
                  asio::post(pipeline.store_executor(), std::move(abandon));
                  return;
              }
              sender.send(std::move(finalized));
          });
    recording.file.reset();
    if (auto shown = state.notify(id); !shown) {
        log_failure(id, "not announced", shown.error().text());
    }
    return result;
}

asio::awaitable<Finalized> EndOfRecording::finalization(Captures self, std::string id,
                                                        std::unique_ptr<traits::SttSession> session,
                                                        Clock::time_point started) {
    traits::Outcome<std::string> outcome = co_await session->end();
    // Damage makes even a successful outcome incomplete, so it is replaced by a transcription of
    // the whole file.
    if (const auto damage = session->damaged()) {
        outcome = co_await transcribe_again(self, id, *damage);
    }
    session.reset();
    auto store = [&] { return self.ending().transcribed(id, outcome, started); };
    co_return co_await self.step(std::move(store));
}

asio::awaitable<traits::Outcome<std::string>> EndOfRecording::transcribe_again(Captures self, std::string id,
                                                                               std::string damage) {
    log_capture(id, fmt::format("speech-to-text failed on part of it ({}); transcribing all of it again from "
                                "disk",
                                damage));
    // The lock lives only for this statement; it must not be held over the reading below.
    auto path = stored(self.lock()->store.audio_path(id));
    Result<std::string> audio = std::unexpected(Error::of(Error::Kind::no_audio));
    if (path) {
        audio = co_await self.speech().read_audio(*path);
    } else {
        audio = std::unexpected(std::move(path.error()));
    }
    if (!audio) {
        co_return std::unexpected(fmt::format("speech-to-text failed on part of the recording ({}), and {}",
                                              damage, audio.error().text()));
    }
    auto again = self.speech().session(id);
    // The last piece may be short: two and a half chunks of audio are pushed as two full pieces
    // and a half one, since substr stops at the end.
    for (std::size_t at = 0; at < audio->size(); at += recording::chunk_bytes) {
        const std::string_view piece = std::string_view(*audio).substr(at, recording::chunk_bytes);
        again->push({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
    }
    auto outcome = co_await again->end();
    // There is no third attempt: damage in this pass too makes it a failure, whatever text came
    // back.
    if (const auto second = again->damaged()) {
        co_return std::unexpected(
            fmt::format("speech-to-text failed on part of the recording ({})", *second));
    }
    co_return outcome;
}

Finalized EndOfRecording::transcribed(std::string_view id, const traits::Outcome<std::string>& outcome,
                                      Clock::time_point started) const {
    auto state = core_.lock();
    bool heard = true;
    recording::Mode mode = recording::Mode::send;
    // The live entry goes before anything below can fail, so no path leaves a finished id behind
    // as finalizing. If it is gone already, the defaults apply: sound heard, mode send.
    if (const auto found = state->live.find(id); found != state->live.end()) {
        heard = found->second.sound.heard_with_rest();
        mode = found->second.mode;
        state->live.erase(found);
    }
    auto shared_error = [](Error error) {
        return std::unexpected(std::make_shared<const Error>(std::move(error)));
    };

    if (!outcome) {
        recording::record_failure(*state->store, id, outcome.error());
        if (auto shown = state->notify(id); !shown) {
            log_failure(id, "not announced", shown.error().text());
        }
        return shared_error(Error::with_message(Error::Kind::transcription, outcome.error()));
    }
    const std::string& text = *outcome;
    bool discarded = false;
    Result<void> keep;
    if (is_blank(text)) {
        auto unheard = keep_unheard(*state, id, mode, heard);
        if (unheard) {
            discarded = *unheard;
        } else {
            keep = std::unexpected(std::move(unheard.error()));
        }
    } else {
        keep = keep_heard(*state, id, text, mode, started);
    }
    if (!keep) {
        log_failure(id, "transcript not stored", keep.error().text());
        recording::fail_if_unfinished(*state->store, id, keep.error().text());
    }
    // Read again to announce what was really stored. A discarded capture has no row any more, and
    // discard has already told the listeners.
    auto row = stored(state->store->get(id));
    if (!row) {
        log_failure(id, "not announced", row.error().text());
    } else if (*row) {
        state->announce(**row);
    }
    if (!keep) {
        return shared_error(std::move(keep.error()));
    }
    return Ended{text, row ? std::move(*row) : std::nullopt, !discarded};
}

// Returns true if the capture was discarded. Example: a held capture with 5000 bytes missing stays
// as a draft if sound was heard; with no sound and not queued it is discarded.
Result<bool> EndOfRecording::keep_unheard(State& state, std::string_view id, recording::Mode mode,
                                          bool heard) const {
    auto missing = stored(state.store->missing_audio_bytes(id));
    if (!missing) {
        return std::unexpected(std::move(missing.error()));
    }
    if (mode == recording::Mode::hold && *missing >= 1) {
        auto row = stored(state.store->get(id));
        if (!row) {
            return std::unexpected(std::move(row.error()));
        }
        if (heard || (*row && (*row)->queued)) {
            // Silence so far is kept for a queued capture, but with an empty transcript rather
            // than marked unheard, and end_done later tells the two apart by that mark.
            auto finished = heard ? state.store->finish_unheard(id) : state.store->finish(id, "");
            if (auto done = stored(std::move(finished)); !done) {
                return std::unexpected(std::move(done.error()));
            }
            if (auto draft = stored(state.store->set_reply_status(id, wire::ReplyStatus::draft)); !draft) {
                return std::unexpected(std::move(draft.error()));
            }
            log_capture(id, "nothing heard yet; kept as a draft until the device sends the rest");
            return false;
        }
    } else if (heard) {
        if (auto done = stored(state.store->finish_unheard(id)); !done) {
            return std::unexpected(std::move(done.error()));
        }
        if (auto counted = stored(state.store->count_capture(id)); !counted) {
            return std::unexpected(std::move(counted.error()));
        }
        log_capture(id, "nothing heard; kept with its audio");
        return false;
    }
    if (auto gone = state.discard(id); !gone) {
        return std::unexpected(std::move(gone.error()));
    }
    return true;
}

// Order matters: the text is stored and the reply status set before the cleanup or the queue can
// look at the capture.
Result<void> EndOfRecording::keep_heard(State& state, std::string_view id, const std::string& text,
                                        recording::Mode mode, Clock::time_point started) const {
    if (auto done = stored(state.store->finish(id, text)); !done) {
        return done;
    }
    if (auto counted = stored(state.store->count_capture(id)); !counted) {
        return std::unexpected(std::move(counted.error()));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    log_capture_words(id, fmt::format("done in {} ms", took.count()), text::prefix(text, 80));
    if (mode == recording::Mode::hold) {
        if (auto draft = stored(state.store->set_reply_status(id, wire::ReplyStatus::draft)); !draft) {
            return draft;
        }
        log_capture(id, "kept as a draft");
    } else if (auto pending = hand_off_.mark_pending(state, id); !pending) {
        return pending;
    }
    auto row = stored(state.store->get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // Without a cleaner the title is made here, but only if there is no destination either.
    if (core_.cleaner && *row) {
        cleanups_.start(state, id, text);
    } else if (!core_.destination) {
        if (auto titled = titling_.summarize(state, id, text, std::nullopt); !titled) {
            return titled;
        }
    }
    // A draft stops here, stored and perhaps being cleaned up; end_done can send it once an end
    // covers all of it.
    if (mode == recording::Mode::hold) {
        return {};
    }
    return hand_off_.enqueue(state, id, Input::dictated, steering_of(mode));
}

// Takes the live entry away because finalize would otherwise hand out the result of a task that
// has died. With it gone, a later /end for the full size can have a failed capture transcribed
// again.
void EndOfRecording::abandon(std::string_view id) const {
    auto state = core_.lock();
    state->live.erase(std::string(id));
    recording::fail_if_unfinished(*state->store, id, "transcription was interrupted");
    if (auto shown = state->notify(id); !shown) {
        log_failure(id, "not announced", shown.error().text());
    }
}

} // namespace varnel_server::captures::ending
