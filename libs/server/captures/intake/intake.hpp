#pragma once
// Recordings coming in: creating a capture, settling one the device sends again, and its audio chunks.

#include "common/async/shared_result.hpp"
#include "server/captures/ending/speech.hpp"
#include "server/captures/error.hpp"
#include "server/captures/recording/recording.hpp"
#include "server/captures/recovery/cut_offs.hpp"
#include "server/captures/recovery/recovery.hpp"
#include "server/captures/turns/agent_picker.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::intake {

class Intake {
public:
    Intake(Core& core, turns::AgentPicker& agent_picker, recovery::CutOffs& cut_offs,
           recovery::Recovery& recovery, ending::Speech& speech)
        : core_(core), agent_picker_(agent_picker), cut_offs_(cut_offs), recovery_(recovery),
          speech_(speech) {}

    // Creates a capture, or settles one the device sends again: waits for an end of it in progress, and reads
    // the audio here when the resend may carry on from it.
    [[nodiscard]] boost::asio::awaitable<Result<wire::Capture>> create(recording::NewCapture capture) const;
    // Stores the chunk numbered `seq` in order; answers the last chunk stored without a gap and the partial
    // transcript, once the audio of every chunk that answer counts is on the disk. Each recording's due
    // chunks are written and synced one batch at a time, several recordings at once and outside the state
    // lock; the batches synced meanwhile are counted in one commit on the store's executor, which waits for
    // no disk: a power loss may take the count, never the audio it counted.
    [[nodiscard]] boost::asio::awaitable<Result<wire::ChunkResponse>> chunk(std::string id, std::int64_t seq,
                                                                            std::string bytes) const;

private:
    using Answer = Result<wire::ChunkResponse>;
    // A chunk request: answered after the batch that writes its chunk, or by the next round when its chunk
    // is not due (held behind a gap, or already here).
    struct Ticket {
        std::string id;
        std::int64_t seq = 0;
        std::size_t bytes = 0;
        varnel::async::SharedResult<Answer> answer;
    };
    // The chunks of one recording due to be written: from the next one expected on, without a gap.
    struct Batch;
    using BatchPtr = std::shared_ptr<Batch>;
    struct Held {
        std::shared_ptr<Ticket> ticket;
        BatchPtr batch;     // to write now
        bool round = false; // a round is to be started
    };

    // Holds the chunk, within the window and the budgets, and says what its request waits for.
    [[nodiscard]] Result<Held> hold(std::string_view id, std::int64_t seq, std::string bytes) const;
    // The recording's chunks due now, if it is open and has any.
    [[nodiscard]] BatchPtr due_batch(State& state, std::string_view id) const;
    // Writes and syncs the batch on the sync pool, then hands it to a round.
    void start(BatchPtr batch) const;
    void start_round() const;
    // On the store's executor: counts every batch synced since the last round in one commit, starts each
    // recording's next batch and answers every request that waits no more.
    void round() const;
    // Counts the batches still wanted.
    void count(State& state, const std::vector<BatchPtr>& batches) const;
    // The requests the round answers: those not due, and those of each batch's recording except the ones
    // that wait for its next batch, which is added to `next`.
    [[nodiscard]] std::vector<std::shared_ptr<Ticket>> settle(State& state,
                                                              const std::vector<BatchPtr>& batches,
                                                              std::vector<std::shared_ptr<Ticket>> ready,
                                                              std::vector<BatchPtr>& next) const;
    [[nodiscard]] Answer answer(State& state, const Ticket& ticket,
                                const std::vector<BatchPtr>& batches) const;

    // What the creation found to do before its common tail.
    struct Creation {
        bool complete = false; // the resend holds all the audio already here: nothing more to expect
        bool may_open = true;  // the recording may be opened for chunks
        std::optional<store::Fragment> previous; // the attempt before a resend that starts over
    };

    // The creation proper, with the lock held; `held` is the stored audio read beforehand, if it was.
    [[nodiscard]] Result<wire::Capture> create_now(State& state, const recording::NewCapture& capture,
                                                   const std::optional<std::string>& held) const;
    // A capture not stored before; a new streamed recording of a device ends the device's earlier one.
    [[nodiscard]] Result<void> create_new(State& state, const recording::NewCapture& capture) const;
    [[nodiscard]] Result<void> supersede_recordings_of(State& state,
                                                       const recording::NewCapture& capture) const;
    // A capture the device sends again, settled by what its resend does with what is here.
    [[nodiscard]] Result<Creation> settle_resend(State& state, const recording::NewCapture& capture,
                                                 const wire::Capture& known,
                                                 const std::optional<std::string>& held) const;
    [[nodiscard]] Result<void> carry_on(State& state, const wire::Capture& known,
                                        std::string_view held) const;
    // The attempt before, set aside while the resend starts over.
    [[nodiscard]] Result<std::optional<store::Fragment>> start_over(State& state,
                                                                    const wire::Capture& known) const;
    // Whether all the audio is here.
    [[nodiscard]] Result<bool> keep_here(State& state, const wire::Capture& known) const;
    // The common tail: the capture's arrival, place and upload marks, its recording opened, and the answer.
    [[nodiscard]] Result<wire::Capture> finish_creation(State& state, const recording::NewCapture& capture,
                                                        Creation creation) const;
    [[nodiscard]] Result<void> mark_upload(State& state, const recording::NewCapture& capture,
                                           bool complete) const;
    // Before a cut-short upload with less than is here is created: transcribes what is here first. True when
    // creation is to look at the capture again.
    [[nodiscard]] boost::asio::awaitable<bool> salvage(const recording::NewCapture& capture) const;
    // The path of the stored audio to read before the creation, when the resend may carry on from it and
    // nothing was `held` yet.
    [[nodiscard]] Result<std::optional<std::filesystem::path>>
    audio_to_read(State& state, const recording::NewCapture& capture,
                  const std::optional<std::string>& held) const;

    Core& core_;
    turns::AgentPicker& agent_picker_;
    recovery::CutOffs& cut_offs_;
    recovery::Recovery& recovery_;
    ending::Speech& speech_;
    mutable std::mutex flows_mutex_; // taken inside the state lock, never around it
    // The recordings with a batch on its way to the disk (at most one each), and the requests waiting for it.
    mutable std::map<std::string, std::vector<std::shared_ptr<Ticket>>, std::less<>> writing_;
    mutable std::vector<BatchPtr> synced_;               // guarded by flows_mutex_, as are the next two
    mutable std::vector<std::shared_ptr<Ticket>> ready_; // requests with nothing to write
    mutable bool round_due_ = false;
    mutable std::mutex rounds_; // one round at a time
};

} // namespace varnel_server::captures::intake
