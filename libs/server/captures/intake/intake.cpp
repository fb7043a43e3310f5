// Capture creation, resends and audio chunks.

#include "server/captures/intake/intake.hpp"

#include "common/log.hpp"
#include "server/captures/core.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/ids.hpp"
#include "server/captures/log.hpp"
#include "server/captures/recovery/cut_offs.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/agent_picker.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <variant>

namespace varnel_server::captures::intake {
namespace asio = boost::asio;
using recording::chunk_bytes;

namespace {

// Rounds up, so a last partial chunk counts as one: 0 bytes give 0, exactly chunk_bytes give 1,
// and chunk_bytes + 1 give 2. Chunks are numbered from 0, so for audio held without a gap the
// result is also the number of the next chunk.
std::int64_t chunks_in(std::int64_t bytes) {
    return (bytes + chunk_bytes - 1) / chunk_bytes;
}

// The audio bytes an upload from the device's queue declares; none for a streamed recording.
std::optional<std::int64_t> declared_bytes(const recording::NewCapture& capture) {
    // Empty in two cases: the capture is streamed, or it comes from the queue without stating its
    // size. Callers treat both as an unknown size.
    return capture.queued ? capture.queued->audio_bytes : std::optional<std::int64_t>();
}

// A streamed recording is never cut short in this sense, since the flag exists on queued uploads
// only.
bool cut_short(const recording::NewCapture& capture) {
    return capture.queued && capture.queued->cut_short;
}

// What a resend does with the capture stored under its id: nothing more; end the open recording with what
// is here; keep what is here, which is more; carry on from the audio here; or start over.
enum class Resend { nothing, cut_off, keep_here, continued, start_over };

// Judged by the stored row alone. Such a row may have no entry in state.live, and then nothing
// here is recording or finalizing it any more.
bool unfinished(const wire::Capture& known) {
    return known.status == wire::CaptureStatus::recording || known.status == wire::CaptureStatus::finalizing;
}

// Whether the resend carries on from the audio here: all of it is here in whole chunks, as read.
[[nodiscard]] Result<bool> continues(State& state, const recording::NewCapture& capture,
                                     const wire::Capture& known, const std::optional<std::string>& held) {
    const auto declared = declared_bytes(capture);
    const std::int64_t here = known.audio_bytes;
    // Going on needs a chunk boundary: with two and a half chunks here and four declared, the next
    // chunk number would be 3 and the missing half of chunk 2 would never arrive. A partial last
    // chunk is accepted only when the declared size equals what is here, as nothing is left to
    // send then. The size of `held` must match the row, which also rules out audio that changed
    // since it was read or could not be read.
    if (!declared || *declared < here || here <= 0 || known.status != wire::CaptureStatus::done ||
        known.reply_status != wire::ReplyStatus::draft || !known.has_audio ||
        (here % chunk_bytes != 0 && *declared != here) || !held ||
        static_cast<std::int64_t>(held->size()) != here) {
        return false;
    }
    auto chunks = stored(state.store->audio_chunks(known.id));
    if (!chunks) {
        return std::unexpected(std::move(chunks.error()));
    }
    // The row's byte count and its chunk count must agree; otherwise the next chunk number worked
    // out from the bytes would not fit what is stored.
    return *chunks == chunks_in(here);
}

// The order of the tests matters. Live captures are settled first, so everything after that deals
// with a capture nobody is recording or finalizing; keeping the larger audio comes before carrying
// on, and starting over is the last resort.
[[nodiscard]] Result<Resend> classify(State& state, const recording::NewCapture& capture,
                                      const wire::Capture& known, const std::optional<std::string>& held) {
    const std::string& id = capture.id;
    const auto declared = declared_bytes(capture);
    const std::int64_t here = known.audio_bytes;
    // With 5 chunks here and a cut-short upload declaring 3, the device can add nothing, so the
    // open recording is ended with the 5. An equal or larger declared size falls through to the
    // next test and leaves the recording open.
    if (state.is_open(id) && declared && cut_short(capture) && *declared < here) {
        return Resend::cut_off;
    }
    // Any other live capture is left as it is: its chunks can go on arriving, or its end is
    // already in progress.
    if (state.live.contains(id)) {
        return Resend::nothing;
    }
    if (recording::holds_more(*state.store, known, declared, cut_short(capture))) {
        return Resend::keep_here;
    }
    auto carry_on = continues(state, capture, known, held);
    if (!carry_on) {
        return std::unexpected(std::move(carry_on.error()));
    }
    if (*carry_on) {
        return Resend::continued;
    }
    // A draft that could not be carried on starts over whatever its size, and so does a failed or
    // abandoned capture. A done capture whose reply is neither draft nor pending starts over only
    // if the declared size differs: 4 chunks here and 5 declared do, 4 and 4 do not. A done
    // capture with a pending reply is left alone.
    const bool starts_over =
        known.reply_status == wire::ReplyStatus::draft || known.status == wire::CaptureStatus::failed ||
        unfinished(known) ||
        (known.status == wire::CaptureStatus::done && known.reply_status != wire::ReplyStatus::pending &&
         declared && *declared != here);
    return starts_over ? Resend::start_over : Resend::nothing;
}

} // namespace

// Both branches end in finish_creation, so a resend that changes nothing still updates the
// arrival, location and upload marks. A new capture goes there with the defaults of Creation: not
// complete, free to open, no previous attempt.
Result<wire::Capture> Intake::create_now(State& state, const recording::NewCapture& capture,
                                         const std::optional<std::string>& held) const {
    auto row = stored(state.store->get(capture.id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    Creation creation;
    if (!*row) {
        if (auto created = create_new(state, capture); !created) {
            return std::unexpected(std::move(created.error()));
        }
    } else {
        auto resent = settle_resend(state, capture, **row, held);
        if (!resent) {
            return std::unexpected(std::move(resent.error()));
        }
        creation = std::move(*resent);
    }
    return finish_creation(state, capture, std::move(creation));
}

Result<void> Intake::supersede_recordings_of(State& state, const recording::NewCapture& capture) const {
    // The ids are gathered first and cut off after the loop, so the walk over state.live does not
    // depend on what a cut-off does to that map.
    std::vector<std::string> superseded;
    for (auto& [other, live] : state.live) {
        // Ends in progress are past superseding, and uploads from the queue may run beside a live
        // recording of the same device.
        if (!live.recording() || live.queued) {
            continue;
        }
        // The device cached in the live entry by finish_creation saves a store read. An entry
        // without it falls back to its row, and one with no row matches nothing.
        if (live.device) {
            if (*live.device == capture.device) {
                superseded.push_back(other);
            }
            continue;
        }
        auto stored_other = stored(state.store->get(other));
        if (!stored_other) {
            return std::unexpected(std::move(stored_other.error()));
        }
        if (*stored_other && (*stored_other)->device == capture.device) {
            superseded.push_back(other);
        }
    }
    for (const auto& other : superseded) {
        log_capture(other, fmt::format("superseded by {}; kept as a draft", short_id(capture.id)));
        // The first failure stops the loop and the creation with it; recordings cut off before it
        // stay cut off.
        if (auto cut = cut_offs_.cut_off(state, other); !cut) {
            return cut;
        }
    }
    return {};
}

Result<void> Intake::create_new(State& state, const recording::NewCapture& capture) const {
    const std::string& id = capture.id;
    // Only a streamed recording shows that the device has moved on from its earlier one; a queued
    // upload says nothing about what the device records now. This runs before the new row is
    // created, so a failed cut-off leaves no row for the new capture.
    if (!capture.queued) {
        if (auto superseded = supersede_recordings_of(state, capture); !superseded) {
            return superseded;
        }
    }
    if (auto created = stored(
            state.store->create(id, capture.device, capture.started_at, capture.conversation_id, false));
        !created) {
        return created;
    }
    if (auto frozen = agent_picker_.freeze_agent(state, id); !frozen) {
        return frozen;
    }
    if (agent_picker_.agent_unpicked(state, id)) {
        spawn(core_.executor(), turns::AgentPicker::check_agents_to_pick_soon(core_.weak()));
    }
    // The id stands for an existing capture again, so an earlier discard must no longer apply to
    // it.
    state.discarded.erase(id);
    // A new capture in an archived conversation brings that conversation back: `false` takes it
    // out of the archive.
    if (capture.conversation_id) {
        auto archived = stored(state.store->is_archived(*capture.conversation_id));
        if (!archived) {
            return std::unexpected(std::move(archived.error()));
        }
        if (*archived) {
            if (auto restored = state.archive(*capture.conversation_id, false); !restored) {
                return restored;
            }
        }
    }
    // Chunks of the new capture must not join audio left under the same id, so the capture starts
    // from none.
    if (auto cleared = recording::clear_audio(*state.store, id); !cleared) {
        return cleared;
    }
    log_capture(id, fmt::format("created ({})", capture.device));
    return {};
}

Result<Intake::Creation> Intake::settle_resend(State& state, const recording::NewCapture& capture,
                                               const wire::Capture& known,
                                               const std::optional<std::string>& held) const {
    const std::string& id = capture.id;
    const auto declared = declared_bytes(capture);
    const std::int64_t here = known.audio_bytes;
    Creation creation;
    // A cut-short upload of exactly the size stored here, with no bytes missing, brings nothing
    // new. This is settled apart from the resend's class, because mark_upload must then leave the
    // expected size alone even when the class is `nothing`. The `keep_here` case replaces the
    // value with its own.
    if (declared && cut_short(capture) && known.status == wire::CaptureStatus::done && here == *declared) {
        auto missing = stored(state.store->missing_audio_bytes(id));
        if (!missing) {
            return std::unexpected(std::move(missing.error()));
        }
        creation.complete = *missing == 0;
    }
    auto resend = classify(state, capture, known, held);
    if (!resend) {
        return std::unexpected(std::move(resend.error()));
    }
    switch (*resend) {
    case Resend::cut_off:
        log_capture(id, fmt::format("resent cut short while still open; ending it with the {} bytes here, "
                                    "more than the device holds",
                                    here));
        if (auto cut = cut_offs_.cut_off(state, id); !cut) {
            return std::unexpected(std::move(cut.error()));
        }
        // The recording has just been ended, so finish_creation must not open it for chunks again.
        creation.may_open = false;
        return creation;
    case Resend::continued:
        // `held` is set here, because continues() answers true only with audio of the full stored
        // size. carry_on stores the previous attempt in the live entry itself, so
        // creation.previous stays empty.
        if (auto carried = carry_on(state, known, *held); !carried) {
            return std::unexpected(std::move(carried.error()));
        }
        return creation;
    case Resend::start_over: {
        auto previous = start_over(state, known);
        if (!previous) {
            return std::unexpected(std::move(previous.error()));
        }
        // The live entry does not exist yet, so the snapshot travels in Creation until
        // finish_creation opens the recording and puts it there.
        creation.previous = std::move(*previous);
        return creation;
    }
    case Resend::keep_here: {
        auto complete = keep_here(state, known);
        if (!complete) {
            return std::unexpected(std::move(complete.error()));
        }
        creation.complete = *complete;
        return creation;
    }
    case Resend::nothing:
        break;
    }
    return creation;
}

Result<void> Intake::carry_on(State& state, const wire::Capture& known, std::string_view held) const {
    const std::string& id = known.id;
    // The snapshot of the row before reopening is kept in the live entry as the previous attempt.
    auto snapshot = stored(state.store->reopen(id, true));
    if (!snapshot) {
        return std::unexpected(std::move(snapshot.error()));
    }
    // With 3 whole chunks here, numbered 0 to 2, the next one expected is 3. With two and a half
    // chunks, which is allowed only when that is all the device declares, it is 3 as well and none
    // follows.
    const std::int64_t next = chunks_in(known.audio_bytes);
    // This has to come before the lookup below, since at() throws when the id has no live entry.
    // The entry also keeps finish_creation from opening a second session for the same capture.
    speech_.reopen(state, id, held, next);
    auto& reopened = state.live.at(id);
    reopened.previous = std::move(*snapshot);
    reopened.resumed = true;
    log_capture(
        id, fmt::format("resent; carrying on from the {} bytes here (chunk {})", known.audio_bytes, next));
    return {};
}

Result<std::optional<store::Fragment>> Intake::start_over(State& state, const wire::Capture& known) const {
    const std::string& id = known.id;
    // An unfinished row may disagree with its audio file. Both repairs must come before reopen
    // takes the snapshot, or the snapshot would carry the old count.
    if (unfinished(known)) {
        if (auto kept = recording::keep_longer_audio(*state.store, id); !kept) {
            return std::unexpected(std::move(kept.error()));
        }
        // The attempt set aside counts what its file holds, so that putting it back keeps all of it.
        if (auto fitted = recording::fit_row_to_file(*state.store, id); !fitted) {
            return std::unexpected(std::move(fitted.error()));
        }
    }
    auto snapshot = stored(state.store->reopen(id, false));
    if (!snapshot) {
        return std::unexpected(std::move(snapshot.error()));
    }
    // Whether the row gave a snapshot decides what happens to the audio, so that the row and the
    // audio of the attempt set aside are kept or dropped together.
    const auto kept = snapshot->has_value() ? recording::Aside::keep_here : recording::Aside::drop_previous;
    if (auto aside = recording::set_aside_audio(*state.store, id, kept); !aside) {
        return std::unexpected(std::move(aside.error()));
    }
    log_capture(id, "resent in full; starting over");
    return std::move(*snapshot);
}

Result<bool> Intake::keep_here(State& state, const wire::Capture& known) const {
    auto missing = stored(state.store->missing_audio_bytes(known.id));
    if (!missing) {
        return std::unexpected(std::move(missing.error()));
    }
    // Having more than the device holds is not the same as having everything: a gap in the audio
    // here still leaves the capture incomplete, and mark_upload then records what the upload
    // declares.
    const bool complete = *missing == 0;
    log_capture(known.id,
                fmt::format("resent cut short; keeping the {} bytes here, more than the device holds{}",
                            known.audio_bytes, complete ? ": all of it" : ""));
    return complete;
}

Result<void> Intake::mark_upload(State& state, const recording::NewCapture& capture, bool complete) const {
    const std::string& id = capture.id;
    if (auto marked = stored(state.store->mark_queued(id)); !marked) {
        return marked;
    }
    // The marks already stored stay. If all 5 chunks are here and the cut-short upload declares 3,
    // writing its values would lower the expected size below what is stored.
    if (complete) {
        return {};
    }
    // Written for both values, so a later upload that is not cut short clears a mark left by an
    // earlier one.
    if (auto set = stored(state.store->set_cut_short(id, cut_short(capture))); !set) {
        return set;
    }
    if (cut_short(capture)) {
        log_capture(id, "cut short on the device: what it sends is all it holds");
    }
    // An upload that states no size leaves the expected size as it was.
    if (const auto declared = declared_bytes(capture)) {
        return stored(state.store->set_expected_audio_bytes(id, *declared));
    }
    return {};
}

Result<wire::Capture> Intake::finish_creation(State& state, const recording::NewCapture& capture,
                                              Creation creation) const {
    const std::string& id = capture.id;
    if (auto routed = state.set_arrival(id, capture.arrival); !routed) {
        return std::unexpected(std::move(routed.error()));
    }
    // A resend without a location keeps the one already stored.
    if (capture.location) {
        if (auto placed = stored(state.store->set_location(id, *capture.location)); !placed) {
            return std::unexpected(std::move(placed.error()));
        }
    }
    if (capture.queued) {
        if (auto marked = mark_upload(state, capture, creation.complete); !marked) {
            return std::unexpected(std::move(marked.error()));
        }
    }
    // The row is read again because creating, reopening or cutting off the capture may have
    // changed its status since create_now read it.
    auto now_stored = stored(state.store->get(id));
    if (!now_stored) {
        return std::unexpected(std::move(now_stored.error()));
    }
    // Opens a capture that is new, starts over, or was left recording with no live entry. One that
    // was carried on is live already, and one just cut off is barred by may_open.
    if (*now_stored && (*now_stored)->status == wire::CaptureStatus::recording && !state.live.contains(id) &&
        creation.may_open) {
        auto opened = speech_.live(speech_.session(id));
        opened.previous = std::move(creation.previous);
        state.live.emplace(id, std::move(opened));
    }
    // Reached by entries opened just now and by ones live before this request, so a resend also
    // refreshes a recording in progress.
    if (auto found = state.live.find(id); found != state.live.end()) {
        if (*now_stored) {
            found->second.device = (*now_stored)->device;
        }
        if (auto* open = found->second.recording()) {
            // Counts the creation itself as activity, so the idle time starts anew before any
            // chunk arrives.
            open->last_activity = recording::Clock::now();
            if (capture.queued) {
                open->idle_limit = core_.timings.upload_idle;
                // Exempts the upload from supersede_recordings_of. A streamed recording that the
                // device sends again through its queue becomes exempt too.
                found->second.queued = true;
            }
        }
    }
    // Comes after all changes to the row and the live entry, so that what is shown includes them.
    // The answer is then read from the store rather than built from the request.
    if (auto shown = state.notify(id); !shown) {
        return std::unexpected(std::move(shown.error()));
    }
    return read_capture(*state.store, id);
}

asio::awaitable<bool> Intake::salvage(const recording::NewCapture& capture) const {
    const std::string& id = capture.id;
    // The status of a capture here that has more audio than the resend brings, if it is not live.
    auto look = [&]() -> std::optional<wire::CaptureStatus> {
        auto state = core_.lock();
        auto row = state->store->get(id);
        // A failed read counts as nothing to salvage; create_now reads the row again and returns
        // the error there if it persists.
        if (!row || !*row || state->live.contains(id)) {
            return std::nullopt;
        }
        const auto& queued = capture.queued;
        // Salvage is for the case where the upload would bring less: 5 chunks here and 3 declared
        // go on, while equal sizes or an unknown size stop here.
        if (!queued || !queued->cut_short || !queued->audio_bytes ||
            *queued->audio_bytes >= (*row)->audio_bytes) {
            return std::nullopt;
        }
        return (*row)->status;
    };
    const auto looked = co_await core_.step(std::move(look));
    if (!looked) {
        co_return false;
    }
    const wire::CaptureStatus status = *looked;
    constexpr std::string_view first =
        "resent cut short, with less than is here; transcribing what's here first";
    constexpr std::string_view not_done = "resent cut short; what's here not transcribed";
    // The lock is released by now and only the copied status is used. True is returned only once a
    // transcription is under way, which create() then waits for; a failure is logged and does not
    // stop the creation.
    switch (status) {
    case wire::CaptureStatus::failed: {
        auto again = co_await recovery_.retranscribe(id);
        if (!again) {
            log_failure(id, not_done, again.error().text());
            co_return false;
        }
        log_capture(id, first);
        co_return true;
    }
    case wire::CaptureStatus::recording:
    case wire::CaptureStatus::finalizing: {
        auto recovered = co_await recovery_.recover_one(id);
        if (!recovered) {
            log_failure(id, not_done, recovered.error().text());
            co_return false;
        }
        // Recovery worked but led to no transcription, so there is no end to wait for and creation
        // goes on with what it finds.
        if (recovered->outcome != recovery::Recovered::Outcome::transcribing) {
            co_return false;
        }
        log_capture(id, first);
        co_return true;
    }
    case wire::CaptureStatus::done:
    case wire::CaptureStatus::discarded:
        break;
    }
    co_return false;
}

Result<std::optional<std::filesystem::path>>
Intake::audio_to_read(State& state, const recording::NewCapture& capture,
                      const std::optional<std::string>& held) const {
    auto row = stored(state.store->get(capture.id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // `held` being set means the read was already tried, even if it failed. Without this test
    // create() would ask for the same audio in every round and never reach create_now.
    if (!*row || held || state.live.contains(capture.id)) {
        return std::nullopt;
    }
    const wire::Capture& known = **row;
    auto chunks = stored(state.store->audio_chunks(capture.id));
    if (!chunks) {
        return std::unexpected(std::move(chunks.error()));
    }
    const auto declared = declared_bytes(capture);
    const std::int64_t here = known.audio_bytes;
    // These are the conditions of continues() that can be tested without the audio, and the two
    // must change together. A looser test here costs a needless read; a stricter one makes a
    // resend start over that could have carried on.
    if (!declared || known.status != wire::CaptureStatus::done ||
        known.reply_status != wire::ReplyStatus::draft || !known.has_audio || here < 1 || here > *declared ||
        (here != *declared && here % chunk_bytes != 0) || *chunks != chunks_in(here)) {
        return std::nullopt;
    }
    auto path = stored(state.store.audio_path(capture.id));
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    return std::optional<std::filesystem::path>(std::move(*path));
}

// Each round waits for an end in progress, tries salvage once, then either creates the capture or
// names audio to read. After a read or a salvage the loop starts again from the top, because the
// capture may have changed while no lock was held.
asio::awaitable<Result<wire::Capture>> Intake::create(recording::NewCapture capture) const {
    std::optional<std::string> held;
    bool salvaged = false;
    for (;;) {
        std::optional<recording::SharedEnd> ending;
        {
            auto state = core_.lock();
            if (const auto found = state->live.find(capture.id); found != state->live.end()) {
                if (auto* finalizing = found->second.finalizing()) {
                    ending = finalizing->result;
                }
            }
        }
        // `ending` is a copy taken under the lock, which the block above has released, so the
        // state is not locked during the wait.
        if (ending) {
            co_await ending->async_wait(asio::use_awaitable);
        }
        // The flag is set before salvage runs, so it is tried once per request whatever its
        // outcome. When it succeeds, the next round waits for the end it started.
        if (!std::exchange(salvaged, true) && co_await salvage(capture)) {
            continue;
        }

        // None while an end is still being finalized; else the stored audio to read first, or the creation.
        using Attempt = std::optional<std::variant<std::filesystem::path, Result<wire::Capture>>>;
        auto attempt = [&]() -> Attempt {
            auto state = core_.lock();
            // Checked again because an end may have begun since the lock was last released; the
            // empty answer sends the loop back to wait for it.
            if (const auto found = state->live.find(capture.id);
                found != state->live.end() && found->second.finalizing()) {
                return std::nullopt;
            }
            auto path = audio_to_read(*state, capture, held);
            if (!path) {
                return Result<wire::Capture>(std::unexpected(std::move(path.error())));
            }
            if (*path) {
                return std::move(**path);
            }
            // Runs under the same lock as the checks above, so the capture cannot change between
            // deciding that no read is needed and creating it.
            return create_now(*state, capture, held);
        };
        auto attempted = co_await core_.step(std::move(attempt));
        if (!attempted) {
            continue;
        }
        if (auto* created = std::get_if<Result<wire::Capture>>(&*attempted)) {
            co_return std::move(*created);
        }

        // The audio is read with no lock held. If the capture changes meanwhile, the next round
        // sees the new row, and continues() refuses audio whose size no longer matches.
        auto audio = co_await speech_.read_audio(std::get<std::filesystem::path>(*attempted));
        if (audio) {
            held = std::move(*audio);
        } else {
            // Read once only: from now on the creation goes on with no audio from here.
            log_failure(capture.id, "the audio here not read back", audio.error().text());
            held = std::string();
        }
    }
}

} // namespace varnel_server::captures::intake
