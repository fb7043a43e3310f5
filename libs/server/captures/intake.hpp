#pragma once
// Recordings coming in: creating a capture, settling one the device sends again, and its audio chunks.

#include "server/captures/error.hpp"
#include "server/captures/recording.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures {

struct Core;
struct State;

class Intake {
public:
    explicit Intake(Core& core) : core_(core) {}

    // Creates a capture, or settles one the device sends again: waits for an end of it in progress, and reads
    // the audio here when the resend may carry on from it.
    [[nodiscard]] boost::asio::awaitable<Result<wire::Capture>> create(recording::NewCapture capture) const;
    // Stores the chunk numbered `seq` in order; answers the last chunk stored without a gap and the partial
    // transcript. The audio and the row are written on the store's executor, the audio outside the state
    // lock; the chunks of every request waiting there are written together and counted in one commit.
    [[nodiscard]] boost::asio::awaitable<Result<wire::ChunkResponse>> chunk(std::string id, std::int64_t seq,
                                                                            std::string bytes) const;

private:
    // A chunk request, answered by the first write on the store's executor that starts after its chunk was
    // held.
    struct Ticket {
        std::string id;
        std::int64_t seq = 0;
        std::size_t bytes = 0;
        std::optional<Result<wire::ChunkResponse>> answer;
    };
    // The chunks of one recording due to be written: from the next one expected on, without a gap.
    struct Batch;

    // Holds the chunk, within the window and the budgets, and queues its request.
    [[nodiscard]] Result<std::shared_ptr<Ticket>> hold(std::string_view id, std::int64_t seq,
                                                       std::string_view bytes) const;
    // On the store's executor: the answer to the request, writing every due chunk first unless an earlier
    // write answered it.
    [[nodiscard]] Result<wire::ChunkResponse> answer(Ticket& ticket) const;
    // Every due chunk of the queued requests' recordings is written and synced, then counted in one commit,
    // and every queued request is answered.
    void write_due() const;
    [[nodiscard]] std::vector<Batch> due_batches(const std::vector<std::shared_ptr<Ticket>>& tickets) const;
    void count(State& state, std::vector<Batch>& batches) const;
    void answer_each(State& state, const std::vector<std::shared_ptr<Ticket>>& tickets,
                     const std::vector<Batch>& batches) const;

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
    mutable std::mutex queue_mutex_;
    mutable std::vector<std::shared_ptr<Ticket>> queued_; // guarded by queue_mutex_
    mutable std::mutex writing_;                          // one write of due chunks at a time
};

} // namespace varnel_server::captures
