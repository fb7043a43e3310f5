// Audio chunks coming in. A chunk is held in memory until every chunk before it is here; then it is written
// to its recording's file and synced, and only then counted by the row and acknowledged. Requests that wait
// on the store's executor together are written together: each file synced, every row counted in one commit,
// so the disk's cost is shared by every recording streaming at the time instead of paid once per chunk in a
// line.

#include "common/log.hpp"
#include "server/blocking.hpp"
#include "server/captures/audio.hpp"
#include "server/captures/core.hpp"
#include "server/captures/intake.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace varnel_server::captures {
namespace asio = boost::asio;
namespace vlog = varnel::log;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Whether a chunk of `bytes` may wait for the gap before it: within the recording's budget and, with every
// other recording's held chunks, the server's.
Result<void> room_to_hold(const State& state, const recording::Live& live, std::size_t bytes) {
    if (live.pending.bytes() + bytes > recording::held_bytes_per_recording) {
        return std::unexpected(Error::with_message(Error::Kind::held_chunks_full,
                                                   std::to_string(recording::held_bytes_per_recording)));
    }
    std::size_t overall = bytes;
    for (const auto& [id, other] : state.live) {
        overall += other.pending.bytes();
    }
    if (overall > recording::held_bytes_overall) {
        return std::unexpected(Error::with_message(Error::Kind::held_chunks_busy,
                                                   std::to_string(recording::held_bytes_overall)));
    }
    return {};
}

// The recording still open for chunks, if it is.
recording::Recording* open_recording(State& state, std::string_view id) {
    const auto found = state.live.find(id);
    return found == state.live.end() ? nullptr : found->second.recording();
}

} // namespace

struct Intake::Batch {
    std::string id;
    std::int64_t first = 0; // the number of its first chunk
    std::vector<std::string> chunks;
    // The recording's open file, or one opened here from `path`.
    std::shared_ptr<recording::AudioFile> file;
    std::filesystem::path path;
    // Written and not yet counted: cut back from the file unless the row counted it. Declared after `file`,
    // so it goes first.
    std::optional<recording::Appended> appended;
    std::optional<Error> failure;
    bool counted = false;

    std::int64_t last() const { return first + static_cast<std::int64_t>(chunks.size()) - 1; }
    bool covers(std::int64_t seq) const { return seq >= first && seq <= last(); }
    std::string joined() const {
        std::string all;
        for (const auto& chunk : chunks) {
            all += chunk;
        }
        return all;
    }

    // Writes the chunks at the end of the file, opening it first when the recording has none open yet.
    void write() {
        if (!file) {
            auto opened = recording::AudioFile::append_to(path);
            if (!opened) {
                failure = std::move(opened.error());
                return;
            }
            file = std::make_shared<recording::AudioFile>(std::move(*opened));
        }
        const std::string all = joined();
        auto written = file->write_at_end(bytes_of(all));
        if (!written) {
            failure = std::move(written.error());
            return;
        }
        appended.emplace(std::move(*written));
    }

    void sync() {
        if (!appended) {
            return;
        }
        if (auto synced = appended->sync(); !synced) {
            failure = std::move(synced.error());
            appended.reset();
        }
    }
};

asio::awaitable<Result<wire::ChunkResponse>> Intake::chunk(std::string id, std::int64_t seq,
                                                           std::string bytes) const {
    auto ticket = hold(id, seq, bytes);
    if (!ticket) {
        co_return std::unexpected(std::move(ticket.error()));
    }
    auto work = [this, ticket = std::move(*ticket)] { return answer(*ticket); };
    co_return co_await blocking::run_on(core_.store_executor, std::move(work));
}

Result<std::shared_ptr<Intake::Ticket>> Intake::hold(std::string_view id, std::int64_t seq,
                                                     std::string_view bytes) const {
    auto state = core_.lock();
    const auto found = state->live.find(id);
    recording::Recording* open = found == state->live.end() ? nullptr : found->second.recording();
    if (!open) {
        return std::unexpected(Error::of(Error::Kind::unknown_or_finished));
    }
    auto& live = found->second;
    open->last_activity = recording::Clock::now();

    const std::int64_t expected = live.next_seq;
    const std::int64_t window_end =
        expected > std::numeric_limits<std::int64_t>::max() - recording::held_window
            ? std::numeric_limits<std::int64_t>::max()
            : expected + recording::held_window;
    if (seq >= expected && seq <= window_end) {
        if (seq > expected && !live.pending.holds(seq)) {
            if (auto room = room_to_hold(*state, live, bytes.size()); !room) {
                return std::unexpected(std::move(room.error()));
            }
        }
        live.pending.hold(seq, bytes);
    } else if (vlog::enabled(vlog::Level::debug, log_target)) {
        vlog::event(vlog::Level::debug, log_target, capture_span(id),
                    {vlog::field("seq", seq), vlog::field("expected", expected)},
                    fmt::format("chunk ignored: {}", seq < expected ? "already here" : "too far ahead"));
    }
    auto ticket = std::make_shared<Ticket>(
        Ticket{.id = std::string(id), .seq = seq, .bytes = bytes.size(), .answer = std::nullopt});
    const std::lock_guard queue(queue_mutex_);
    queued_.push_back(ticket);
    return ticket;
}

Result<wire::ChunkResponse> Intake::answer(Ticket& ticket) const {
    const std::lock_guard serial(writing_);
    // Every request is queued before its call comes here, so a write that starts now answers it if none did.
    if (!ticket.answer) {
        write_due();
    }
    return std::move(*ticket.answer);
}

void Intake::write_due() const {
    std::vector<std::shared_ptr<Ticket>> tickets;
    {
        const std::lock_guard queue(queue_mutex_);
        tickets.swap(queued_);
    }
    auto batches = due_batches(tickets);
    // The bytes are on the disk before the lock is taken again: all written first, so the disk may take
    // them together, then each synced.
    for (auto& batch : batches) {
        if (!batch.failure) {
            batch.write();
        }
    }
    for (auto& batch : batches) {
        batch.sync();
    }
    auto state = core_.lock();
    count(*state, batches);
    answer_each(*state, tickets, batches);
}

std::vector<Intake::Batch> Intake::due_batches(const std::vector<std::shared_ptr<Ticket>>& tickets) const {
    std::vector<Batch> batches;
    auto state = core_.lock();
    for (const auto& ticket : tickets) {
        const auto same = [&](const Batch& batch) { return batch.id == ticket->id; };
        recording::Recording* open = open_recording(*state, ticket->id);
        if (open == nullptr || std::ranges::any_of(batches, same)) {
            continue;
        }
        const auto& live = state->live.find(ticket->id)->second;
        Batch batch;
        batch.id = ticket->id;
        batch.first = live.next_seq;
        for (const std::string* chunk = live.pending.find(live.next_seq); chunk != nullptr;
             chunk = live.pending.find(batch.last() + 1)) {
            batch.chunks.push_back(*chunk);
        }
        if (batch.chunks.empty()) {
            continue;
        }
        batch.file = open->file;
        if (!batch.file) {
            if (auto path = stored(state->store.audio_path(batch.id)); path) {
                batch.path = std::move(*path);
            } else {
                batch.failure = std::move(path.error());
            }
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

void Intake::count(State& state, std::vector<Batch>& batches) const {
    std::vector<store::AddedChunks> added;
    std::vector<Batch*> counting;
    for (auto& batch : batches) {
        if (!batch.appended) {
            continue;
        }
        // Only a recording still open, still waiting for these chunks and writing the same file takes them;
        // otherwise they are cut back from the file.
        const recording::Recording* open = open_recording(state, batch.id);
        if (open == nullptr || state.live.find(batch.id)->second.next_seq != batch.first ||
            (open->file && open->file != batch.file)) {
            batch.failure = Error::of(Error::Kind::unknown_or_finished);
            batch.appended.reset();
            continue;
        }
        std::int64_t bytes = 0;
        for (const auto& chunk : batch.chunks) {
            bytes += static_cast<std::int64_t>(chunk.size());
        }
        added.push_back(
            {.id = batch.id, .bytes = bytes, .count = static_cast<std::int64_t>(batch.chunks.size())});
        counting.push_back(&batch);
    }
    if (added.empty()) {
        return;
    }
    if (auto counted = stored(state.store.add_chunks(added)); !counted) {
        for (Batch* batch : counting) {
            batch->failure = counted.error();
            batch->appended.reset();
        }
        return;
    }
    for (Batch* batch : counting) {
        batch->appended->keep();
        batch->counted = true;
        auto& live = state.live.find(batch->id)->second;
        recording::Recording* open = live.recording();
        if (!open->file) {
            open->file = batch->file;
        }
        for (const auto& chunk : batch->chunks) {
            live.sound.feed(bytes_of(chunk));
            open->session->push(bytes_of(chunk));
            live.pending.erase(live.next_seq);
            ++live.next_seq;
        }
    }
}

void Intake::answer_each(State& state, const std::vector<std::shared_ptr<Ticket>>& tickets,
                         const std::vector<Batch>& batches) const {
    for (const auto& ticket : tickets) {
        const auto batch = std::ranges::find(batches, ticket->id, &Batch::id);
        const Batch* written = batch == batches.end() ? nullptr : &*batch;
        const auto found = state.live.find(ticket->id);
        if (written != nullptr && written->failure && written->covers(ticket->seq)) {
            // Neither the refused chunk nor the chunk of this request stays held, or a resend of the same
            // number would be acknowledged with the refused bytes.
            if (found != state.live.end()) {
                found->second.pending.erase(written->first);
                found->second.pending.erase(ticket->seq);
            }
            ticket->answer = std::unexpected(*written->failure);
            continue;
        }
        std::int64_t ack = 0;
        std::size_t held = 0;
        if (found != state.live.end() && found->second.recording() != nullptr) {
            ack = found->second.next_seq - 1;
            held = found->second.pending.size();
        } else if (written != nullptr && written->counted && ticket->seq <= written->last()) {
            // Ended after its chunks were stored: answered with what was stored.
            ack = written->last();
        } else {
            ticket->answer = std::unexpected(Error::of(Error::Kind::unknown_or_finished));
            continue;
        }
        if (vlog::enabled(vlog::Level::debug, log_target)) {
            vlog::event(vlog::Level::debug, log_target, capture_span(ticket->id),
                        {vlog::field("seq", ticket->seq), vlog::field("bytes", ticket->bytes),
                         vlog::field("ack", ack), vlog::field("held", held)},
                        "chunk");
        }
        wire::ChunkResponse response{.ack = ack, .partial = {}};
        if (auto row = state.store.get(ticket->id); row && *row) {
            response.partial = std::move((*row)->partial);
        }
        ticket->answer = std::move(response);
    }
}

} // namespace varnel_server::captures
