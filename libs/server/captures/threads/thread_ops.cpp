/*
 * Carries out what a user asks of a thread or of one capture. An operation first checks whether it
 * may run, then changes the store and then tells the listeners; the state lock is held throughout,
 * so no other change comes between the check and the write. A held draft goes on to the hand-off,
 * and a recording deleted while it runs passes its session to the speech side to be ended. Reading
 * audio is the exception: the path is found in a step under the lock, and the file is opened on
 * the blocking runner without it.
 */
#include "server/captures/threads/thread_ops.hpp"

#include "common/text.hpp"
#include "common/time.hpp"
#include "server/agents/agents.hpp"
#include "server/blocking.hpp"
#include "server/captures/core.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/log.hpp"
#include "server/captures/recording/audio.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/captures/turns/hand_off.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::threads {
namespace {

namespace asio = boost::asio;

// The thread's capture ids; "unknown conversation" when it has none.
[[nodiscard]] Result<std::vector<std::string>> thread_of(State& state, std::string_view thread_id) {
    // The store gives an empty list for a thread it does not know, which becomes an error here; a
    // store failure passes through unchanged.
    auto ids = stored(state.store->thread_ids(thread_id));
    if (ids && ids->empty()) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    return ids;
}

// How long ago the capture ended; a missing or unreadable end time counts as now.
std::chrono::milliseconds age_of(const wire::Capture& capture) {
    // Zero makes a capture without a usable end time count as brand new, so `send` does not let it
    // through as an old incomplete draft.
    const auto ended = capture.ended_at ? varnel::time::parse_rfc3339(*capture.ended_at) : std::nullopt;
    if (!ended) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(varnel::time::Clock::now() - *ended);
}

} // namespace

Result<void> ThreadOps::archive(std::string_view thread_id, bool archived) const {
    auto state = core_.lock();
    return state->archive(thread_id, archived);
}

Result<std::string> ThreadOps::rename(std::string_view thread_id,
                                      const std::optional<std::string>& title) const {
    auto state = core_.lock();
    // Checked before the title is stored, so a thread without captures gets none.
    if (auto thread = thread_of(*state, thread_id); !thread) {
        return std::unexpected(std::move(thread.error()));
    }
    if (auto set = stored(state->store->set_title(thread_id, title)); !set) {
        return std::unexpected(std::move(set.error()));
    }
    log_conversation_words(thread_id, "renamed", title.value_or("(automatic)"));
    if (auto told = state->notify_conversation(thread_id); !told) {
        return std::unexpected(std::move(told.error()));
    }
    // Read back and not taken from `title`: when that is none, the store has the automatic title
    // to give.
    return stored(state->store->conversation_title(thread_id));
}

Result<std::vector<std::string>>
ThreadOps::mark_read(std::string_view thread_id, bool read,
                     const std::optional<std::vector<std::string>>& capture_ids) const {
    auto state = core_.lock();
    if (auto thread = thread_of(*state, thread_id); !thread) {
        return std::unexpected(std::move(thread.error()));
    }
    auto marks = stored(state->store->mark_read(thread_id, read, capture_ids));
    if (!marks) {
        return std::unexpected(std::move(marks.error()));
    }
    // The store returns the captures whose mark it changed; the others are not announced.
    for (const wire::Capture& capture : marks->captures) {
        state->announce(capture);
    }
    return std::move(marks->ids);
}

Result<void> ThreadOps::delete_thread(std::string_view thread_id) const {
    auto state = core_.lock();
    auto ids = thread_of(*state, thread_id);
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    // Any live capture refuses the whole deletion, before anything is removed. `live` also holds
    // captures whose recording has ended and that are being transcribed, so these refuse it too.
    for (const std::string& id : *ids) {
        if (state->live.contains(id)) {
            return std::unexpected(Error::of(Error::Kind::recording_in_thread));
        }
    }
    if (auto deleted = stored(state->store->delete_conversation(thread_id)); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    log_conversation(thread_id, fmt::format("deleted ({} captures)", ids->size()));
    // The thread can no longer be read from the store, so the change is built by hand from its id
    // and the deleted mark.
    wire::ConversationChange gone;
    gone.id = std::string(thread_id);
    gone.deleted = true;
    state->listeners.conversations.publish(gone);
    return {};
}

Result<wire::Capture> ThreadOps::send(std::string_view id) const {
    auto state = core_.lock();
    auto capture = read_capture(*state->store, id);
    if (!capture) {
        return capture;
    }
    // Three cases: a draft is sent, a waiting capture is tried again, and one in any other state
    // is returned as it was read, so repeating the request does no harm.
    if (capture->reply_status == wire::ReplyStatus::draft) {
        auto missing = stored(state->store->missing_audio_bytes(id));
        if (!missing) {
            return std::unexpected(std::move(missing.error()));
        }
        // A draft whose rest never came goes as it is once it is a day old, when it has words to send.
        const bool has_words = !varnel::text::trim(capture->transcript.value_or("")).empty();
        // With 4000 bytes missing, a draft with words goes once it has reached the age limit,
        // while a younger one, or one without words, is refused. With nothing missing, neither
        // words nor age matter.
        if (*missing > 0 && !(has_words && age_of(*capture) >= core_.timings.incomplete_draft_age)) {
            log_capture(id, "not sent: the rest of it is still on the device");
            return std::unexpected(Error::of(Error::Kind::part_arrived));
        }
        return hand_off_.send_draft(*state, id, Steering::own_turn);
    }
    if (capture->reply_status == wire::ReplyStatus::waiting) {
        log_capture(id, "retry now");
        // Saved with no agent to take it: nothing is sent here, but a new check is started, and
        // that ends by sending what an agent can now take. It is spawned because it needs the lock
        // held here, so the capture returned may still be waiting.
        if (!capture->destination) {
            if (const auto registry = agent_picker_.agents()) {
                registry->check_again();
                spawn(core_.executor(), turns::AgentPicker::check_agents_soon(core_.weak()));
            }
        }
        return read_capture(*state->store, id);
    }
    return capture;
}

Result<void> ThreadOps::remove(std::string_view id) const {
    auto state = core_.lock();
    auto row = stored(state->store->get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    // A capture still recording is ended first: its session is moved out and the live entry
    // erased, so nothing live is left for a capture about to be deleted.
    if (const auto found = state->live.find(id); found != state->live.end()) {
        if (found->second.finalizing()) {
            return std::unexpected(Error::of(Error::Kind::transcribing));
        }
        speech_.end_detached(std::move(found->second.recording()->session));
        state->live.erase(found);
    }
    // The audio goes before the row: if removing it fails, the capture is still listed and can be
    // deleted again.
    if (auto removed = stored(state->store->remove_audio(id)); !removed) {
        return std::unexpected(std::move(removed.error()));
    }
    if (auto deleted = stored(state->store->delete_capture(id)); !deleted) {
        return std::unexpected(std::move(deleted.error()));
    }
    log_capture(id, "cancelled");
    // Built from the row read at the start, as the store no longer has it; the discarded status
    // tells listeners to drop the capture.
    wire::Capture gone = std::move(**row);
    gone.status = wire::CaptureStatus::discarded;
    gone.partial.clear();
    state->listeners.captures.publish(gone);
    return {};
}

asio::awaitable<Result<std::optional<recording::OpenedAudio>>> ThreadOps::audio(std::string id) const {
    // None when the capture or its audio is not there.
    auto find = [&]() -> Result<std::optional<std::filesystem::path>> {
        auto state = core_.lock();
        auto capture = stored(state->store->get(id));
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        if (!*capture || !(*capture)->has_audio) {
            return std::nullopt;
        }
        return stored(state->store.audio_path(id));
    };
    // `find` refers to this coroutine's `id`, which stays valid because the coroutine waits here
    // until the step is done.
    auto found = co_await core_.step(std::move(find));
    if (!found) {
        co_return std::unexpected(std::move(found.error()));
    }
    if (!*found) {
        co_return std::nullopt;
    }
    const std::filesystem::path path = std::move(**found);
    // The file is opened without the lock, so recordings go on meanwhile; one removed since is none.
    auto open = [path] { return recording::open_to_read(path); };
    auto opened = co_await blocking::run(*core_.runner.blocking, std::move(open));
    // The blocking call itself gave no result; this is reported as an I/O error on the path and
    // not as missing audio.
    if (!opened) {
        co_return std::unexpected(Error::audio_file(path, std::make_error_code(std::errc::io_error)));
    }
    co_return std::move(*opened);
}

} // namespace varnel_server::captures::threads
