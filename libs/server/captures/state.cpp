/*
 * Combines the stored captures with the in-memory maps to decide what may happen to a capture, and
 * publishes changes to the listeners. The caller holds the state lock throughout, but a store call
 * made on the store's thread lets it go until the call returns. The methods that need both
 * therefore finish their store calls first and touch maps or listeners afterwards. A store failure
 * ends a method early, before anything is published.
 */
#include "server/captures/state.hpp"

#include "common/text.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"

namespace varnel_server::captures {
namespace {

// How long a recording removed as silent is remembered for a late end.
constexpr auto discarded_kept = std::chrono::seconds(600);

} // namespace

Result<void> State::set_arrival(std::string_view id, const Arrival& arrival) {
    return stored(store->set_routes(id, arrival.route, arrival.client_route, arrival.client));
}

Result<void> State::notify_conversation(std::string_view thread_id) {
    auto archived = stored(store->is_archived(thread_id));
    if (!archived) {
        return std::unexpected(std::move(archived.error()));
    }
    auto title = stored(store->conversation_title(thread_id));
    if (!title) {
        return std::unexpected(std::move(title.error()));
    }
    wire::ConversationChange change;
    change.id = std::string(thread_id);
    change.archived = *archived;
    // An empty stored title leaves the change's title unset.
    if (!title->empty()) {
        change.title = std::move(*title);
    }
    listeners.conversations.publish(change);
    return {};
}

Result<void> State::notify(std::string_view id) {
    auto capture = stored(store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // A capture deleted in the meantime is no error: nothing is published and the call succeeds.
    if (*capture) {
        announce(**capture);
    }
    return {};
}

Result<void> State::archive(std::string_view thread_id, bool archived) {
    auto ids = stored(store->thread_ids(thread_id));
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    // Checked before the mark is written, so an unknown thread is refused without a write or an
    // announcement.
    if (ids->empty()) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    if (auto set = stored(store->set_archived(thread_id, archived)); !set) {
        return set;
    }
    return notify_conversation(thread_id);
}

void State::announce(const wire::Capture& capture) {
    if (!capture.unheard) {
        listeners.captures.publish(capture);
        return;
    }
    // The change is made on a copy, so the caller's record keeps its real status and partial text.
    wire::Capture shown = capture;
    shown.status = wire::CaptureStatus::discarded;
    shown.partial.clear();
    listeners.captures.publish(shown);
}

Result<void> State::discard(std::string_view id) {
    // The row is read before it is deleted, because its audio size and the final announcement are
    // needed afterwards.
    auto row = stored(store->get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // The audio goes before the row: if its removal fails, the row is still there and still names
    // the capture.
    if (auto removed = stored(store->remove_audio(id)); !removed) {
        return removed;
    }
    if (auto deleted = stored(store->delete_capture(id)); !deleted) {
        return deleted;
    }
    const auto now = recording::Clock::now();
    // Old entries are dropped here, on the next discard, not by a timer. One remembered 601
    // seconds ago goes; one of exactly 600 seconds stays.
    std::erase_if(discarded, [now](const auto& entry) { return now - entry.second.at > discarded_kept; });
    log_capture(id, "no sound in it; discarded");
    // Without a row there is no size to remember and nothing to announce, yet the call succeeds.
    if (*row) {
        discarded.insert_or_assign(std::string(id), recording::Discarded{(*row)->audio_bytes, now});
        wire::Capture gone = std::move(**row);
        gone.status = wire::CaptureStatus::discarded;
        gone.partial.clear();
        listeners.captures.publish(gone);
    }
    return {};
}

bool State::is_open(std::string_view id) const {
    const auto found = live.find(id);
    // An entry in the live map is not enough, since captures being finalized are kept there too;
    // the stage tells them apart.
    return found != live.end() && std::holds_alternative<recording::Recording>(found->second.stage);
}

Result<bool> State::needs_recovery(std::string_view id) {
    auto row = stored(store->get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    // The live map is looked at after the read, which may have let the lock go, so a capture that
    // became live meanwhile is not taken for a leftover.
    if (!*row || live.contains(id)) {
        return false;
    }
    const auto status = (*row)->status;
    return status == wire::CaptureStatus::recording || status == wire::CaptureStatus::finalizing;
}

Result<void> State::can_retranscribe(std::string_view id) {
    auto row = stored(store->get(id));
    if (!row) {
        return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    // The live entry is asked before the stored status, because it can tell an open recording from
    // one being finalized. A row stored as recording with no live entry is answered as
    // transcribing below.
    if (const auto found = live.find(id); found != live.end()) {
        return std::unexpected(
            Error::of(found->second.recording() ? Error::Kind::still_recording : Error::Kind::transcribing));
    }
    const wire::Capture& capture = **row;
    switch (capture.status) {
    case wire::CaptureStatus::recording:
    case wire::CaptureStatus::finalizing:
        return std::unexpected(Error::of(Error::Kind::transcribing));
    case wire::CaptureStatus::discarded:
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    case wire::CaptureStatus::failed:
    case wire::CaptureStatus::done:
        break;
    }
    if (!capture.has_audio) {
        return std::unexpected(Error::of(Error::Kind::no_audio));
    }
    // A finished capture qualifies only if its transcript is missing or blank after trimming. A
    // failed one is let through whatever text it has.
    if (capture.status == wire::CaptureStatus::done &&
        !varnel::text::trim(capture.transcript.value_or("")).empty()) {
        return std::unexpected(Error::of(Error::Kind::has_transcript));
    }
    return {};
}

// Makes no store call, so the lock stays held and the pointer into the map remains valid until the
// result is built.
std::optional<RunningTurn> State::running_turn(std::string_view thread_id) const {
    const std::pair<const std::string, Work>* latest = nullptr;
    for (const auto& entry : works) {
        const Work& work = entry.second;
        if (work.conversation_id != thread_id || work.cancelled || !work.run) {
            continue;
        }
        // The comparison is strict, so of two turns started at the same moment the one with the
        // lower capture id wins.
        if (!latest || work.started > latest->second.started) {
            latest = &entry;
        }
    }
    if (!latest) {
        return std::nullopt;
    }
    return RunningTurn{latest->first, latest->second.run};
}

// The result follows the map's order, by capture id, not by start time.
std::vector<wire::AgentActivity> State::activities() const {
    std::vector<wire::AgentActivity> shown;
    for (const auto& [id, work] : works) {
        if (!work.cancelled) {
            shown.push_back(work.activity(id));
        }
    }
    return shown;
}

} // namespace varnel_server::captures
