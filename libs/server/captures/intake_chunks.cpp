// Audio chunks coming in. A chunk is held in memory until every chunk before it is here; then it is written
// to its recording's file and synced, and only then counted by the row and acknowledged. Recordings reach
// the disk side by side, each one batch of its due chunks at a time on the sync pool, so a slow file holds
// up only its own recording; the batches synced while a commit was under way are counted together in the
// next one, on the store's executor, so the database's cost is shared by every recording streaming at the
// time. The state lock is taken only to look at and change what is in memory and to write the commit; the
// waits for the disk happen without it, and the next commit is written while the last one's wait goes on.
// Nothing is answered before every commit its answer counts is on the disk.

#include "common/log.hpp"
#include "server/captures/audio.hpp"
#include "server/captures/core.hpp"
#include "server/captures/intake.hpp"
#include "server/captures/log.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/syncing.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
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

asio::awaitable<Intake::Answer> Intake::chunk(std::string id, std::int64_t seq, std::string bytes) const {
    auto held = hold(id, seq, bytes);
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

Result<Intake::Held> Intake::hold(std::string_view id, std::int64_t seq, std::string_view bytes) const {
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
    Held held{.ticket = std::make_shared<Ticket>(
                  Ticket{.id = std::string(id), .seq = seq, .bytes = bytes.size(), .answer = {}}),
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
        batch->chunks.push_back(*chunk);
    }
    if (batch->chunks.empty()) {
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
    asio::post(core_.sync_executor, [core = core_.shared_from_this(), batch = std::move(batch)] {
        if (!batch->failure) {
            batch->write();
        }
        batch->sync();
        const Intake& self = core->intake;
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
    asio::post(core_.store_executor, [core = core_.shared_from_this()] { core->intake.round(); });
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
    Answers answers;
    std::filesystem::path log;
    {
        auto state = core_.lock();
        if (count(*state, batches)) {
            ++commits_;
        }
        for (auto& ticket : settle(*state, batches, std::move(ready), next)) {
            Answer answered = answer(*state, *ticket, batches);
            answers.emplace_back(std::move(ticket), std::move(answered));
        }
        log = state->store.log_path();
    }
    for (auto& batch : next) {
        start(std::move(batch));
    }
    // Every answer may count chunks of this commit or an earlier one: none goes before they are all on
    // the disk.
    answer_when_durable(commits_, std::move(answers), log);
}

void Intake::answer_when_durable(std::uint64_t needs, Answers answers,
                                 const std::filesystem::path& log) const {
    bool sync = false;
    {
        const std::lock_guard durable(durable_mutex_);
        if (needs > durable_) {
            undelivered_.emplace_back(needs, std::move(answers));
            // A sync started now covers every commit written so far.
            sync = needs > requested_;
            requested_ = std::max(requested_, needs);
            answers.clear();
        }
    }
    for (auto& [ticket, answered] : answers) {
        ticket->answer.set(std::move(answered));
    }
    if (!sync) {
        return;
    }
    // Off the store's executor, so that the next commit need not wait for this one's disk.
    const auto& executor = core_.runner.blocking
                               ? asio::any_io_executor(core_.runner.blocking->get_executor())
                               : core_.sync_executor;
    asio::post(executor, [core = core_.shared_from_this(), needs, log] {
        auto synced = recording::sync_log(log);
        core->intake.synced_log(needs, synced ? std::nullopt : std::optional<Error>(synced.error()));
    });
}

void Intake::synced_log(std::uint64_t upto, const std::optional<Error>& failure) const {
    std::vector<Answers> released;
    {
        const std::lock_guard durable(durable_mutex_);
        if (!failure) {
            durable_ = std::max(durable_, upto);
        } else {
            // Whatever comes next syncs the log again.
            requested_ = durable_;
        }
        const std::uint64_t covered = failure ? upto : durable_;
        for (auto waiting = undelivered_.begin(); waiting != undelivered_.end();) {
            if (waiting->first <= covered) {
                released.push_back(std::move(waiting->second));
                waiting = undelivered_.erase(waiting);
            } else {
                ++waiting;
            }
        }
    }
    for (auto& answers : released) {
        for (auto& [ticket, answered] : answers) {
            ticket->answer.set(failure ? Answer(std::unexpected(*failure)) : std::move(answered));
        }
    }
}

bool Intake::count(State& state, const std::vector<BatchPtr>& batches) const {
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
        std::int64_t bytes = 0;
        for (const auto& chunk : batch->chunks) {
            bytes += static_cast<std::int64_t>(chunk.size());
        }
        added.push_back(
            {.id = batch->id, .bytes = bytes, .count = static_cast<std::int64_t>(batch->chunks.size())});
        counting.push_back(batch.get());
    }
    if (added.empty()) {
        return false;
    }
    if (auto counted = stored(state.store.add_chunks_unsynced(added)); !counted) {
        for (Batch* batch : counting) {
            batch->failure = counted.error();
            batch->appended.reset();
        }
        return false;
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
    return true;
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
    if (auto partial = state.store.partial(ticket.id); partial) {
        response.partial = std::move(*partial);
    }
    return response;
}

} // namespace varnel_server::captures
