// Audio chunks coming in. A chunk is held in memory until every chunk before it is here; then it is written
// to its recording's file and synced, and only then counted by the row and acknowledged. Recordings reach
// the disk side by side, each one batch of its due chunks at a time on the sync pool, so a slow file holds
// up only its own recording; the batches synced while a commit was under way are counted together in the
// next one, on the store's executor. The state lock is taken only to look at and change what is in memory;
// the commit and the waits for the disk happen without it.
//
// The audio's sync is the only one an answer waits for. The commit that counts the chunks is written without
// waiting for the database's log: a power loss may take that count (never the audio, never any other
// commit, whose own sync carries the counts before it), so a row may count less than its file holds, never
// more. What an earlier run left recording is counted from its file before anything reads its row again
// (`fit_row_to_file`), so no acknowledged chunk is lost and none is asked for again.

#include "common/log.hpp"
#include "server/captures/core.hpp"
#include "server/captures/intake/intake.hpp"
#include "server/captures/log.hpp"
#include "server/captures/recording/audio.hpp"
#include "server/captures/stored.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <limits>

namespace varnel_server::captures::intake {
namespace asio = boost::asio;
namespace vlog = varnel::log;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Whether a chunk of `bytes` may wait for the gap before it: within the recording's budget and, with every
// other recording's held chunks, the server's.
[[nodiscard]] Result<void> room_to_hold(const State& state, const recording::Live& live, std::size_t bytes) {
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
    std::string audio;      // its chunks, one after another
    std::vector<std::size_t> sizes;
    // The recording's open file, or one opened here from `path`.
    std::shared_ptr<recording::AudioFile> file;
    std::filesystem::path path;
    // Written and not yet counted: cut back from the file unless the row counted it. Declared after `file`,
    // so it goes first.
    std::optional<recording::Appended> appended;
    std::optional<Error> failure;
    bool counted = false;

    std::int64_t last() const { return first + static_cast<std::int64_t>(sizes.size()) - 1; }
    bool covers(std::int64_t seq) const { return seq >= first && seq <= last(); }
    void add(std::string_view chunk) {
        audio += chunk;
        sizes.push_back(chunk.size());
    }
    // Calls `take` with each chunk's bytes, in order.
    template <typename Take> void each_chunk(Take&& take) const {
        std::size_t at = 0;
        for (const std::size_t size : sizes) {
            take(bytes_of(std::string_view(audio).substr(at, size)));
            at += size;
        }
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
        auto written = file->write_at_end(bytes_of(audio));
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

asio::awaitable<Intake::Answer> Intake::chunk(std::string id, std::int64_t seq, std::string bytes) const {
    auto held = hold(id, seq, std::move(bytes));
    if (!held) {
        co_return std::unexpected(std::move(held.error()));
    }
    if (held->batch) {
        start(std::move(held->batch));
    }
    if (held->round) {
        start_round();
    }
    const auto ticket = std::move(held->ticket);
    co_await ticket->answer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto answer = ticket->answer.peek();
    if (!answer) {
        co_return std::unexpected(Error::of(Error::Kind::shutting_down));
    }
    co_return std::move(*answer);
}

Result<Intake::Held> Intake::hold(std::string_view id, std::int64_t seq, std::string bytes) const {
    auto state = core_.lock();
    const auto found = state->live.find(id);
    recording::Recording* open = found == state->live.end() ? nullptr : found->second.recording();
    if (!open) {
        return std::unexpected(Error::of(Error::Kind::unknown_or_finished));
    }
    auto& live = found->second;
    open->last_activity = recording::Clock::now();
    const std::size_t size = bytes.size();

    const std::int64_t expected = live.next_seq;
    const std::int64_t window_end =
        expected > std::numeric_limits<std::int64_t>::max() - recording::held_window
            ? std::numeric_limits<std::int64_t>::max()
            : expected + recording::held_window;
    if (seq >= expected && seq <= window_end) {
        if (seq > expected && !live.pending.holds(seq)) {
            if (auto room = room_to_hold(*state, live, size); !room) {
                return std::unexpected(std::move(room.error()));
            }
        }
        live.pending.hold(seq, std::move(bytes));
    } else if (vlog::enabled(vlog::Level::debug, log_target)) {
        vlog::event(vlog::Level::debug, log_target, capture_span(id),
                    {vlog::field("seq", seq), vlog::field("expected", expected)},
                    fmt::format("chunk ignored: {}", seq < expected ? "already here" : "too far ahead"));
    }
    Held held{.ticket = std::make_shared<Ticket>(
                  Ticket{.id = std::string(id), .seq = seq, .bytes = size, .answer = {}}),
              .batch = nullptr,
              .round = false};
    const std::lock_guard flows(flows_mutex_);
    auto writing = writing_.find(id);
    if (writing == writing_.end()) {
        held.batch = due_batch(*state, id);
        if (held.batch) {
            writing = writing_.emplace(std::string(id), std::vector<std::shared_ptr<Ticket>>{}).first;
        }
    }
    if (writing != writing_.end()) {
        writing->second.push_back(held.ticket);
    } else {
        ready_.push_back(held.ticket);
        held.round = !std::exchange(round_due_, true);
    }
    return held;
}

Intake::BatchPtr Intake::due_batch(State& state, std::string_view id) const {
    recording::Recording* open = open_recording(state, id);
    if (open == nullptr) {
        return nullptr;
    }
    const auto& live = state.live.find(id)->second;
    auto batch = std::make_shared<Batch>();
    batch->id = std::string(id);
    batch->first = live.next_seq;
    for (const std::string* chunk = live.pending.find(live.next_seq); chunk != nullptr;
         chunk = live.pending.find(batch->last() + 1)) {
        batch->add(*chunk);
    }
    if (batch->sizes.empty()) {
        return nullptr;
    }
    batch->file = open->file;
    if (!batch->file) {
        if (auto path = stored(state.store.audio_path(id)); path) {
            batch->path = std::move(*path);
        } else {
            batch->failure = std::move(path.error());
        }
    }
    return batch;
}

void Intake::start(BatchPtr batch) const {
    asio::post(core_.sync_executor, [pipeline = core_.handle(), batch = std::move(batch)] {
        if (!batch->failure) {
            batch->write();
        }
        batch->sync();
        const Intake& self = pipeline.intake();
        bool round = false;
        {
            const std::lock_guard flows(self.flows_mutex_);
            self.synced_.push_back(batch);
            round = !std::exchange(self.round_due_, true);
        }
        if (round) {
            self.start_round();
        }
    });
}

void Intake::start_round() const {
    asio::post(core_.store_executor, [pipeline = core_.handle()] { pipeline.intake().round(); });
}

void Intake::round() const {
    const std::lock_guard serial(rounds_);
    std::vector<BatchPtr> batches;
    std::vector<std::shared_ptr<Ticket>> ready;
    {
        const std::lock_guard flows(flows_mutex_);
        batches.swap(synced_);
        ready.swap(ready_);
        round_due_ = false;
    }
    std::vector<BatchPtr> next;
    std::vector<std::pair<std::shared_ptr<Ticket>, Answer>> answers;
    {
        auto state = core_.lock();
        count(*state, batches);
        for (auto& ticket : settle(*state, batches, std::move(ready), next)) {
            Answer answered = answer(*state, *ticket, batches);
            answers.emplace_back(std::move(ticket), std::move(answered));
        }
    }
    for (auto& batch : next) {
        start(std::move(batch));
    }
    for (auto& [ticket, answered] : answers) {
        ticket->answer.set(std::move(answered));
    }
}

void Intake::count(State& state, const std::vector<BatchPtr>& batches) const {
    std::vector<store::AddedChunks> added;
    std::vector<Batch*> counting;
    for (const auto& batch : batches) {
        if (!batch->appended) {
            continue;
        }
        // Only a recording still open, still waiting for these chunks and writing the same file takes them;
        // otherwise they are cut back from the file.
        const recording::Recording* open = open_recording(state, batch->id);
        if (open == nullptr || state.live.find(batch->id)->second.next_seq != batch->first ||
            (open->file && open->file != batch->file)) {
            batch->failure = Error::of(Error::Kind::unknown_or_finished);
            batch->appended.reset();
            continue;
        }
        added.push_back({.id = batch->id,
                         .bytes = static_cast<std::int64_t>(batch->audio.size()),
                         .count = static_cast<std::int64_t>(batch->sizes.size())});
        counting.push_back(batch.get());
    }
    if (added.empty()) {
        return;
    }
    if (auto counted = stored(state.store->add_chunks_unsynced(added)); !counted) {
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
        batch->each_chunk([&](std::span<const std::uint8_t> chunk) {
            live.sound.feed(chunk);
            open->session->push(chunk);
            live.pending.erase(live.next_seq);
            ++live.next_seq;
        });
    }
}

std::vector<std::shared_ptr<Intake::Ticket>> Intake::settle(State& state,
                                                            const std::vector<BatchPtr>& batches,
                                                            std::vector<std::shared_ptr<Ticket>> ready,
                                                            std::vector<BatchPtr>& next) const {
    const std::lock_guard flows(flows_mutex_);
    for (const auto& batch : batches) {
        const auto writing = writing_.find(batch->id);
        if (writing == writing_.end()) {
            continue;
        }
        // After a failed write the device sends the chunk again; nothing is written before it does.
        BatchPtr following = batch->failure ? nullptr : due_batch(state, batch->id);
        std::vector<std::shared_ptr<Ticket>> waiting;
        for (auto& ticket : writing->second) {
            (following && following->covers(ticket->seq) ? waiting : ready).push_back(std::move(ticket));
        }
        if (following) {
            writing->second = std::move(waiting);
            next.push_back(std::move(following));
        } else {
            writing_.erase(writing);
        }
    }
    return ready;
}

Intake::Answer Intake::answer(State& state, const Ticket& ticket,
                              const std::vector<BatchPtr>& batches) const {
    const auto batch = std::ranges::find_if(batches, [&](const BatchPtr& b) { return b->id == ticket.id; });
    const Batch* written = batch == batches.end() ? nullptr : batch->get();
    const auto found = state.live.find(ticket.id);
    if (written != nullptr && written->failure && written->covers(ticket.seq)) {
        // Neither the refused chunk nor the chunk of this request stays held, or a resend of the same
        // number would be acknowledged with the refused bytes.
        if (found != state.live.end()) {
            found->second.pending.erase(written->first);
            found->second.pending.erase(ticket.seq);
        }
        return std::unexpected(*written->failure);
    }
    std::int64_t ack = 0;
    std::size_t held = 0;
    if (found != state.live.end() && found->second.recording() != nullptr) {
        ack = found->second.next_seq - 1;
        held = found->second.pending.size();
    } else if (written != nullptr && written->counted && ticket.seq <= written->last()) {
        // Ended after its chunks were stored: answered with what was stored.
        ack = written->last();
    } else {
        return std::unexpected(Error::of(Error::Kind::unknown_or_finished));
    }
    if (vlog::enabled(vlog::Level::debug, log_target)) {
        vlog::event(vlog::Level::debug, log_target, capture_span(ticket.id),
                    {vlog::field("seq", ticket.seq), vlog::field("bytes", ticket.bytes),
                     vlog::field("ack", ack), vlog::field("held", held)},
                    "chunk");
    }
    wire::ChunkResponse response{.ack = ack, .partial = {}};
    if (auto partial = state.store->partial(ticket.id); partial) {
        response.partial = std::move(*partial);
    }
    return response;
}

} // namespace varnel_server::captures::intake
