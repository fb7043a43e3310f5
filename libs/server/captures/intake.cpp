// Capture creation, resends and audio chunks.

#include "common/log.hpp"
#include "server/blocking.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/log.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <limits>

namespace varnel_server::captures {
namespace asio = boost::asio;
namespace vlog = varnel::log;
using recording::chunk_bytes;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Rounds up, so one byte over two full chunks counts as 3, and 0 bytes count as 0.
std::int64_t chunks_in(std::int64_t bytes) {
    return (bytes + chunk_bytes - 1) / chunk_bytes;
}

// Feeds audio to a session in the pieces a device sends.
void push_in_chunks(traits::SttSession& session, std::string_view audio) {
    // The last piece may be shorter, as substr stops at the end of the audio.
    for (std::size_t at = 0; at < audio.size(); at += chunk_bytes) {
        session.push(bytes_of(audio.substr(at, chunk_bytes)));
    }
}

// What a resend does with the capture stored under its id: nothing more; end the open recording with what
// is here; keep what is here, which is more; carry on from the audio here; or start over.
enum class Resend { nothing, cut_off, keep_here, continued, start_over };

} // namespace

std::unique_ptr<traits::SttSession> Captures::session(std::string_view id) const {
    // The number sets apart sessions opened for the same capture, for instance the first one and
    // the one after a resend.
    const std::uint64_t number = inner_->sessions.fetch_add(1);
    const std::string label = fmt::format("{}#{}", id, number);
    // The handle is weak because the session, which owns this callback, is itself kept in the
    // pipeline's live state; a strong handle would let the two keep each other alive.
    auto on_partial = [weak = downgrade(), id = std::string(id)](std::string partial) {
        auto pipeline = weak.upgrade();
        if (!pipeline) {
            return;
        }
        auto state = pipeline->lock();
        // A partial that comes in after the capture has left the live map is dropped, so late text
        // does not land on a finished or deleted capture.
        if (!state->live.contains(id)) {
            return;
        }
        if (auto set = state->store.set_capture(id, store::CaptureColumn::partial, partial); !set) {
            log_failure(id, "partial transcript not stored", set.error().text());
            return;
        }
        if (auto shown = state->notify(id); !shown) {
            log_failure(id, "partial transcript not stored", shown.error().text());
        }
    };
    return inner_->stt->session(label, std::move(on_partial));
}

// The entry starts with the idle limit of a live recording and no open file. create_now() changes
// the limit for a queued upload, and chunk() opens the file when it has something to write.
recording::Live Captures::live(std::unique_ptr<traits::SttSession> session) const {
    return recording::Live{.previous = std::nullopt,
                           .stage = recording::Recording{.last_activity = recording::Clock::now(),
                                                         .idle_limit = inner_->timings.live_idle,
                                                         .session = std::move(session),
                                                         .file = std::nullopt},
                           .pending = {},
                           .sound = {}};
}

// Brings a stored recording back to life. The new session has heard nothing, so the audio already
// here is played into it and into the sound state, and the next expected chunk is set to the one
// after that audio. An entry already under the id is replaced.
void Captures::reopen(State& state, std::string_view id, std::string_view held, std::int64_t next) const {
    auto opened = session(id);
    push_in_chunks(*opened, held);
    auto reopened = live(std::move(opened));
    reopened.next_seq = next;
    reopened.sound.feed(bytes_of(held));
    state.live.insert_or_assign(std::string(id), std::move(reopened));
}

// A capture being finalized is still in the live map but does not count as open.
bool State::is_open(std::string_view id) const {
    const auto found = live.find(id);
    return found != live.end() && std::holds_alternative<recording::Recording>(found->second.stage);
}

// Creates a capture or settles a resend, with the state held by the caller throughout. A new id
// gets a row; a known id gets exactly one resend action; both then share the tail, which updates
// the row's details and opens a session if one is needed. The held audio is absent when none was
// read and empty when reading failed. The caller must have made sure that the capture is not being
// finalized.
Result<wire::Capture> Captures::create_now(State& state, const recording::NewCapture& capture,
                                           const std::optional<std::string>& held) const {
    const std::string& id = capture.id;
    auto row = stored(state.store.get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // Empty both for a live recording and for a queued upload that gives no size.
    const std::optional<std::int64_t> declared =
        capture.queued ? capture.queued->audio_bytes : std::optional<std::int64_t>();
    const bool cut_short = capture.queued && capture.queued->cut_short;
    // Set when the stored audio turns out to have no gaps. The tail then leaves the cut-short mark
    // and the expected size alone.
    bool complete = false;
    bool may_open = true;
    std::optional<store::Fragment> previous;

    if (!*row) {
        // A device that starts a new live recording has left its earlier one, so that one is
        // ended. Queued uploads neither end other recordings nor are ended here.
        if (!capture.queued) {
            // The ids are collected first so that cut_off, which works on the same state, does not
            // run while the live map is being walked.
            std::vector<std::string> superseded;
            for (auto& [other, live] : state.live) {
                if (!live.recording() || live.queued) {
                    continue;
                }
                auto stored_other = stored(state.store.get(other));
                if (!stored_other) {
                    return std::unexpected(std::move(stored_other.error()));
                }
                if (*stored_other && (*stored_other)->device == capture.device) {
                    superseded.push_back(other);
                }
            }
            for (const auto& other : superseded) {
                log_capture(other, fmt::format("superseded by {}; kept as a draft", short_id(id)));
                if (auto cut = cut_off(state, other); !cut) {
                    return std::unexpected(std::move(cut.error()));
                }
            }
        }
        if (auto created = stored(
                state.store.create(id, capture.device, capture.started_at, capture.conversation_id, false));
            !created) {
            return std::unexpected(std::move(created.error()));
        }
        if (auto frozen = freeze_agent(state, id); !frozen) {
            return std::unexpected(std::move(frozen.error()));
        }
        if (agent_unpicked(state, id)) {
            spawn(executor(), check_agents_to_pick_soon(downgrade()));
        }
        // The id may have been discarded earlier; creating it again makes it an ordinary id.
        state.discarded.erase(id);
        if (capture.conversation_id) {
            auto archived = stored(state.store.is_archived(*capture.conversation_id));
            if (!archived) {
                return std::unexpected(std::move(archived.error()));
            }
            // A new message in an archived conversation brings the conversation back.
            if (*archived) {
                if (auto restored = state.archive(*capture.conversation_id, false); !restored) {
                    return std::unexpected(std::move(restored.error()));
                }
            }
        }
        // chunk() appends to the file at the capture's path, so anything left there under this id
        // has to go before the first chunk arrives.
        if (auto cleared = recording::clear_audio(state.store, id); !cleared) {
            return std::unexpected(std::move(cleared.error()));
        }
        log_capture(id, fmt::format("created ({})", capture.device));
    } else {
        const wire::Capture& known = **row;
        const std::int64_t here = known.audio_bytes;
        // The device lost part of the recording and holds exactly as many bytes as are stored
        // here. If none of those bytes are missing, the capture is whole, and the tail must not
        // mark it as cut short.
        if (declared && cut_short && known.status == wire::CaptureStatus::done && here == *declared) {
            auto missing = stored(state.store.missing_audio_bytes(id));
            if (!missing) {
                return std::unexpected(std::move(missing.error()));
            }
            complete = *missing == 0;
        }
        const bool draft = known.reply_status == wire::ReplyStatus::draft;
        const bool unfinished =
            known.status == wire::CaptureStatus::recording || known.status == wire::CaptureStatus::finalizing;
        // Whether the resend carries on from the audio here: all of it is here in whole chunks, as read.
        const auto continues = [&]() -> Result<bool> {
            // The next chunk number is worked out from the byte count, so the stored audio must
            // end on a chunk boundary unless it is already everything declared. With three chunks
            // and 10 bytes here, the device's fourth chunk would begin inside audio already
            // stored. The size test on the held audio also rejects the empty string left by a
            // failed read.
            if (!declared || *declared < here || here <= 0 || known.status != wire::CaptureStatus::done ||
                !draft || !known.has_audio || (here % chunk_bytes != 0 && *declared != here) || !held ||
                static_cast<std::int64_t>(held->size()) != here) {
                return false;
            }
            auto chunks = stored(state.store.audio_chunks(id));
            if (!chunks) {
                return std::unexpected(std::move(chunks.error()));
            }
            // The number of stored chunks must agree as well. The same bytes received in other
            // pieces would not line up with the device's numbering.
            return *chunks == chunks_in(here);
        };
        // A finished capture whose reply is no longer pending starts over only if the declared
        // size differs: 5000 declared against 3000 here does, 3000 against 3000 does not. One that
        // still waits for its reply is left alone unless an earlier test applies.
        const bool starts_over =
            draft || known.status == wire::CaptureStatus::failed || unfinished ||
            (known.status == wire::CaptureStatus::done && known.reply_status != wire::ReplyStatus::pending &&
             declared && *declared != here);

        // The first test that fits wins, so the order is part of the rule. A live capture is
        // settled before the stored audio is considered, and keeping longer audio comes before
        // carrying on or starting over, which would both reopen the capture.
        Resend resend = Resend::nothing;
        // The device has less than is already here, say 4000 bytes against 6000, so it has nothing
        // new to send and waiting for more would only run into the idle limit.
        if (state.is_open(id) && declared && cut_short && *declared < here) {
            resend = Resend::cut_off;
        } else if (state.live.contains(id)) {
            resend = Resend::nothing;
        } else if (recording::holds_more(state.store, known, declared, cut_short)) {
            resend = Resend::keep_here;
        } else if (auto carry_on = continues(); !carry_on) {
            return std::unexpected(std::move(carry_on.error()));
        } else if (*carry_on) {
            resend = Resend::continued;
        } else if (starts_over) {
            resend = Resend::start_over;
        }

        switch (resend) {
        case Resend::cut_off:
            log_capture(id,
                        fmt::format("resent cut short while still open; ending it with the {} bytes here, "
                                    "more than the device holds",
                                    here));
            if (auto cut = cut_off(state, id); !cut) {
                return std::unexpected(std::move(cut.error()));
            }
            // The capture has just been ended on purpose. Without this the tail could open a new
            // session for it if its row still reads as recording.
            may_open = false;
            break;
        case Resend::continued: {
            // The store is reopened before the session, so a failure here leaves no live entry
            // behind.
            auto snapshot = stored(state.store.reopen(id, true));
            if (!snapshot) {
                return std::unexpected(std::move(snapshot.error()));
            }
            // Chunks count from 0: with three whole chunks here, 0 to 2 are stored and 3 comes
            // next.
            const std::int64_t next = chunks_in(here);
            reopen(state, id, *held, next);
            // Looked up only after reopen(), which puts a new entry in the map; values set on an
            // older entry would be lost.
            auto& reopened = state.live.at(id);
            reopened.previous = std::move(*snapshot);
            reopened.resumed = true;
            log_capture(id, fmt::format("resent; carrying on from the {} bytes here (chunk {})", here, next));
            break;
        }
        case Resend::start_over: {
            // An interrupted recording may hold more audio than the resend will bring, so this
            // runs before the row is reopened and the audio set aside.
            if (unfinished) {
                if (auto kept = recording::keep_longer_audio(state.store, id); !kept) {
                    return std::unexpected(std::move(kept.error()));
                }
            }
            auto snapshot = stored(state.store.reopen(id, false));
            if (!snapshot) {
                return std::unexpected(std::move(snapshot.error()));
            }
            // Has to happen before the tail opens a session, because new chunks are appended to
            // whatever file is at the path.
            if (auto aside = recording::set_aside_audio(state.store, id, snapshot->has_value()); !aside) {
                return std::unexpected(std::move(aside.error()));
            }
            // Kept until the tail creates the live entry, which takes it over. The branch that
            // carries on stores its snapshot itself.
            previous = std::move(*snapshot);
            log_capture(id, "resent in full; starting over");
            break;
        }
        case Resend::keep_here: {
            auto missing = stored(state.store.missing_audio_bytes(id));
            if (!missing) {
                return std::unexpected(std::move(missing.error()));
            }
            complete = *missing == 0;
            log_capture(
                id, fmt::format("resent cut short; keeping the {} bytes here, more than the device holds{}",
                                here, complete ? ": all of it" : ""));
            break;
        }
        case Resend::nothing:
            break;
        }
    }

    // The common tail.
    if (auto routed = state.set_arrival(id, capture.arrival); !routed) {
        return std::unexpected(std::move(routed.error()));
    }
    if (capture.location) {
        if (auto placed = stored(state.store.set_location(id, *capture.location)); !placed) {
            return std::unexpected(std::move(placed.error()));
        }
    }
    if (capture.queued) {
        if (auto marked = stored(state.store.mark_queued(id)); !marked) {
            return std::unexpected(std::move(marked.error()));
        }
        if (!complete) {
            // Written even when false, so a full resend clears a mark left by an earlier cut-short
            // one.
            if (auto set = stored(state.store.set_cut_short(id, cut_short)); !set) {
                return std::unexpected(std::move(set.error()));
            }
            if (cut_short) {
                log_capture(id, "cut short on the device: what it sends is all it holds");
            }
            if (declared) {
                if (auto expected = stored(state.store.set_expected_audio_bytes(id, *declared)); !expected) {
                    return std::unexpected(std::move(expected.error()));
                }
            }
        }
    }
    // Read again because the branches above may have created, reopened or ended the capture.
    auto now_stored = stored(state.store.get(id));
    if (!now_stored) {
        return std::unexpected(std::move(now_stored.error()));
    }
    // Opens a session only for a row that is recording and has no live entry. A capture that
    // carries on already has one and is passed over.
    if (*now_stored && (*now_stored)->status == wire::CaptureStatus::recording && !state.live.contains(id) &&
        may_open) {
        auto opened = live(session(id));
        opened.previous = std::move(previous);
        state.live.emplace(id, std::move(opened));
    }
    if (auto found = state.live.find(id); found != state.live.end()) {
        if (auto* open = found->second.recording()) {
            open->last_activity = recording::Clock::now();
            // An open live recording can turn into a queued one here. It then gets the upload's
            // idle limit, and the flag keeps a later recording from the same device from ending
            // it.
            if (capture.queued) {
                open->idle_limit = inner_->timings.upload_idle;
                found->second.queued = true;
            }
        }
    }
    if (auto shown = state.notify(id); !shown) {
        return std::unexpected(std::move(shown.error()));
    }
    auto answer = stored(state.store.get(id));
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    if (!*answer) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    return std::move(**answer);
}

// Takes chunks in any order within a window but writes them strictly in sequence; the answer
// acknowledges the last one written. With 5 expected, chunk 6 is held and the ack stays 4; when 5
// arrives, both are written and the ack becomes 6. Repeats and chunks too far ahead are ignored,
// yet still get the current ack, so the device can tell where to go on.
Result<wire::ChunkResponse> Captures::chunk(std::string_view id, std::int64_t seq,
                                            std::string_view bytes) const {
    const auto span = capture_span(id);
    auto state = lock();
    const auto found = state->live.find(id);
    recording::Recording* open = found == state->live.end() ? nullptr : found->second.recording();
    if (!open) {
        return std::unexpected(Error::of(Error::Kind::unknown_or_finished));
    }
    auto& live = found->second;
    // Set before the number is looked at, so repeated chunks also keep the recording from going
    // idle.
    open->last_activity = recording::Clock::now();

    const std::int64_t expected = live.next_seq;
    // With 10 expected, 10 to 74 are accepted. Near the largest value the end is capped, since
    // adding 64 would overflow.
    const std::int64_t window_end = expected > std::numeric_limits<std::int64_t>::max() - 64
                                        ? std::numeric_limits<std::int64_t>::max()
                                        : expected + 64;
    if (seq >= expected && seq <= window_end) {
        // If the number is already waiting, the bytes received first are kept.
        live.pending.try_emplace(seq, bytes);
    } else if (vlog::enabled(vlog::Level::debug, log_target)) {
        vlog::event(vlog::Level::debug, log_target, span,
                    {vlog::field("seq", seq), vlog::field("expected", expected)},
                    fmt::format("chunk ignored: {}", seq < expected ? "already here" : "too far ahead"));
    }

    // Writes for as long as the next number is waiting. On a failure the chunk stays pending and
    // the expected number does not move, so the next call for this recording tries it again.
    for (auto next = live.pending.find(live.next_seq); next != live.pending.end();
         next = live.pending.find(live.next_seq)) {
        // Opened at the first write and then kept with the recording, so later chunks do not look
        // up the path again.
        if (!open->file) {
            auto path = stored(state->store.audio_path(id));
            if (!path) {
                return std::unexpected(std::move(path.error()));
            }
            auto file = recording::AudioFile::append_to(*path);
            if (!file) {
                return std::unexpected(std::move(file.error()));
            }
            open->file.emplace(std::move(*file));
        }
        const std::string& audio = next->second;
        auto appended = open->file->append(bytes_of(audio), [&] {
            return stored(state->store.add_chunk(id, static_cast<std::int64_t>(audio.size())));
        });
        if (!appended) {
            return std::unexpected(std::move(appended.error()));
        }
        live.sound.feed(bytes_of(audio));
        open->session->push(bytes_of(audio));
        // The audio is a reference into this entry, so the erase must come after its last use.
        live.pending.erase(next);
        ++live.next_seq;
    }

    // One below the next expected number; it is -1 when 0 is expected and nothing has been
    // written.
    const std::int64_t ack = live.next_seq - 1;
    if (vlog::enabled(vlog::Level::debug, log_target)) {
        vlog::event(vlog::Level::debug, log_target, span,
                    {vlog::field("seq", seq), vlog::field("bytes", bytes.size()), vlog::field("ack", ack),
                     vlog::field("held", live.pending.size())},
                    "chunk");
    }
    wire::ChunkResponse answer{.ack = ack, .partial = {}};
    // The chunks are already written by now, so a failed read only leaves the partial text empty
    // and does not fail the request.
    if (auto row = state->store.get(id); row && *row) {
        answer.partial = std::move((*row)->partial);
    }
    return answer;
}

// Cancels a capture: ends its open session, removes its audio and row, and tells listeners. A
// capture that is being finalized is refused, since its transcription is still at work on it.
Result<void> Captures::remove(std::string_view id) const {
    auto state = lock();
    auto row = stored(state->store.get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    if (const auto found = state->live.find(id); found != state->live.end()) {
        if (found->second.finalizing()) {
            return std::unexpected(Error::of(Error::Kind::transcribing));
        }
        // The session is moved out before the entry is erased, because it ends in the background
        // and must outlive the entry.
        end_detached(std::move(found->second.recording()->session));
        state->live.erase(found);
    }
    if (auto removed = stored(state->store.remove_audio(id)); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    if (auto deleted = stored(state->store.delete_capture(id)); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    log_capture(id, "cancelled");
    // The row is gone from the store, so listeners get the copy read at the start, marked as
    // discarded and without partial text.
    wire::Capture gone = std::move(**row);
    gone.status = wire::CaptureStatus::discarded;
    gone.partial.clear();
    state->listeners.captures.publish(gone);
    return {};
}

// Before a shorter resend is dealt with, tries to get the longer audio here transcribed. True
// means that this work was set going and the caller must look at the capture afresh. Failures give
// false, so they do not stop the creation.
asio::awaitable<bool> Captures::salvage(const recording::NewCapture& capture) const {
    const std::string& id = capture.id;
    wire::CaptureStatus status{};
    {
        auto state = lock();
        auto row = state->store.get(id);
        if (!row || !*row || state->live.contains(id)) {
            co_return false;
        }
        const auto& queued = capture.queued;
        // Applies only when the device says it was cut short and declares fewer bytes than are
        // stored, for instance 3000 against 8000. An equal size does not qualify.
        if (!queued || !queued->cut_short || !queued->audio_bytes ||
            *queued->audio_bytes >= (*row)->audio_bytes) {
            co_return false;
        }
        // Copied out because the state is released at the end of this block, before the awaits
        // below.
        status = (*row)->status;
    }
    constexpr std::string_view first =
        "resent cut short, with less than is here; transcribing what's here first";
    constexpr std::string_view not_done = "resent cut short; what's here not transcribed";
    switch (status) {
    case wire::CaptureStatus::failed: {
        auto again = co_await retranscribe(id);
        if (!again) {
            log_failure(id, not_done, again.error().text());
            co_return false;
        }
        log_capture(id, first);
        co_return true;
    }
    case wire::CaptureStatus::recording:
    case wire::CaptureStatus::finalizing: {
        auto recovered = co_await recover_one(id);
        if (!recovered) {
            log_failure(id, not_done, recovered.error().text());
            co_return false;
        }
        // Any other outcome means no transcription is under way, so the caller has nothing to wait
        // for.
        if (recovered->outcome != Recovery::Outcome::transcribing) {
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

// Repeats until the capture can be created or resumed under one hold of the state. Waiting for a
// finalization, salvaging and reading audio all happen with the state released, so each pass
// checks the capture again. The two variables outside the loop make sure that salvage and reading
// each happen at most once.
asio::awaitable<Result<wire::Capture>> Captures::create(recording::NewCapture capture) const {
    std::optional<std::string> held;
    bool salvaged = false;
    for (;;) {
        std::optional<recording::SharedEnd> ending;
        {
            auto state = lock();
            if (const auto found = state->live.find(capture.id); found != state->live.end()) {
                if (auto* finalizing = found->second.finalizing()) {
                    // The shared result is copied out so that the wait below can happen without
                    // holding the state.
                    ending = finalizing->result;
                }
            }
        }
        if (ending) {
            co_await ending->async_wait(asio::use_awaitable);
        }
        // The flag is set before the call, so a salvage that does nothing is not tried again.
        // After one that starts work, the next pass finds the capture finalizing and waits for it,
        // or goes on if that has already ended.
        if (!std::exchange(salvaged, true) && co_await salvage(capture)) {
            continue;
        }

        std::optional<std::filesystem::path> to_read;
        {
            auto state = lock();
            // Finalizing may have begun after the state was released above; going round again
            // waits for it.
            if (const auto found = state->live.find(capture.id);
                found != state->live.end() && found->second.finalizing()) {
                continue;
            }
            auto row = stored(state->store.get(capture.id));
            if (!row) {
                co_return std::unexpected(std::move(row.error()));
            }
            // Audio is read back only for a known capture that is not live, and only if no read
            // was tried in an earlier pass.
            if (*row && !held && !state->live.contains(capture.id)) {
                const wire::Capture& known = **row;
                auto chunks = stored(state->store.audio_chunks(capture.id));
                if (!chunks) {
                    co_return std::unexpected(std::move(chunks.error()));
                }
                const std::optional<std::int64_t> declared =
                    capture.queued ? capture.queued->audio_bytes : std::optional<std::int64_t>();
                const std::int64_t here = known.audio_bytes;
                // Nearly the same conditions as for carrying on in create_now(), tested early so
                // that a file which could not be used is not read. They are tested again there,
                // because the capture can change during the read.
                if (declared && known.status == wire::CaptureStatus::done &&
                    known.reply_status == wire::ReplyStatus::draft && known.has_audio && here >= 1 &&
                    here <= *declared && (here == *declared || here % chunk_bytes == 0) &&
                    *chunks == chunks_in(here)) {
                    auto path = stored(state->store.audio_path(capture.id));
                    if (!path) {
                        co_return std::unexpected(std::move(path.error()));
                    }
                    to_read = std::move(*path);
                }
            }
            // With nothing to read, the creation happens under the same hold of the state as the
            // checks above, so nothing can change in between.
            if (!to_read) {
                co_return create_now(*state, capture, held);
            }
        }

        auto audio = co_await read_audio(*to_read);
        if (audio) {
            held = std::move(*audio);
        } else {
            // Read once only: from now on the creation goes on with no audio from here.
            log_failure(capture.id, "the audio here not read back", audio.error().text());
            // An empty string counts as having tried. Its size cannot match stored audio of at
            // least one byte, so create_now() will not carry on from it.
            held = std::string();
        }
    }
}

asio::awaitable<Result<std::optional<std::string>>>
Captures::read_audio_if_there(std::filesystem::path path) const {
    auto read = [path] { return recording::read_whole(path); };
    // Reading a whole recording can take long, so it goes to the blocking runner and not to the
    // thread that runs this coroutine. The error below is about that job failing; a missing file
    // comes back as an empty optional.
    auto bytes = co_await blocking::run(*inner_->runner.blocking, std::move(read));
    if (!bytes) {
        co_return std::unexpected(Error::with_message(Error::Kind::transcription, "background task failed"));
    }
    co_return std::move(*bytes);
}

asio::awaitable<Result<std::string>> Captures::read_audio(std::filesystem::path path) const {
    auto bytes = co_await read_audio_if_there(path);
    if (!bytes) {
        co_return std::unexpected(std::move(bytes.error()));
    }
    // For callers that need the audio, a missing file becomes an ordinary file error carrying the
    // path.
    if (!*bytes) {
        co_return std::unexpected(
            Error::audio_file(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    co_return std::move(**bytes);
}

void Captures::end_detached(std::unique_ptr<traits::SttSession> session) const {
    if (!session) {
        return;
    }
    // The session is a parameter and not a lambda capture: parameters live in the coroutine's
    // frame, while captures would vanish with the lambda object before the coroutine finishes.
    auto ending = [](std::unique_ptr<traits::SttSession> ended) -> asio::awaitable<void> {
        co_await ended->end();
    };
    spawn(executor(), ending(std::move(session)));
}

} // namespace varnel_server::captures
