#pragma once
// A recording while it is open or being finalized, what a device sends to create or end one, and the answer
// of an end.

#include "common/async/shared_result.hpp"
#include "server/captures/arrival.hpp"
#include "server/captures/error.hpp"
#include "server/captures/recording/audio.hpp"
#include "server/captures/recording/held_chunks.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace varnel_server::captures {

namespace recording {

using Clock = std::chrono::steady_clock;

// Tells whether a recording holds any sound: the audio (16-bit little-endian samples, in pieces of any size)
// is taken in blocks of 800 samples (50 ms), and the first block whose standard deviation reaches 104 means
// sound was heard; from then on nothing more is looked at.
class SoundDetector {
public:
    static constexpr std::uint32_t block_samples = 800;
    static constexpr double threshold = 104.0;

    void feed(std::span<const std::uint8_t> audio);
    bool heard() const { return heard_; }
    // Sound was heard, or the samples of the block not yet complete are already as loud.
    bool heard_with_rest() const;

private:
    void add(std::int16_t sample);

    std::int64_t sum_ = 0;
    std::int64_t sum_squares_ = 0;
    std::uint32_t block_ = 0;
    std::optional<std::uint8_t> odd_; // the first byte of a sample whose second byte has not arrived
    bool heard_ = false;
};

// Devices send their audio in chunks of this many bytes (half a second), the last one possibly shorter.
inline constexpr std::int64_t chunk_bytes = 16000;

// How the transcript is used once it is final: sent as a new turn, kept as a draft, or added to the thread's
// running turn.
enum class Mode { send, hold, steer };

// Whether an end may still wait for chunks that have not come, or has waited as long as it waits.
enum class LateChunks { may_come, waited_out };

// The answer of an end: the transcript, the capture as stored after it (none when it was removed), and
// whether it was kept (false only when it was removed because nothing was heard).
struct Ended {
    std::string transcript;
    std::optional<wire::Capture> capture;
    bool stored = true;
    bool operator==(const Ended&) const = default;
};

void to_json(nlohmann::ordered_json& out, const Ended& ended);
std::string write(const Ended& ended);

// The sending side of a shared result. Dropped without sending, it gives every waiter the default value, so
// that nobody waits for a result that can no longer come.
template <typename T> class Sender {
public:
    explicit Sender(varnel::async::SharedResult<T> result) : result_(std::move(result)) {}
    Sender(Sender&& other) noexcept : result_(std::exchange(other.result_, std::nullopt)) {}
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (result_) {
            result_->set(T{});
        }
    }
    void send(T value) {
        if (result_) {
            result_->set(std::move(value));
        }
    }

private:
    std::optional<varnel::async::SharedResult<T>> result_;
};

// What the finalization of a recording gives every waiter: the end, or one error they all share. None when
// no result can come any more (the work was dropped unfinished).
using Finalized = std::optional<std::expected<Ended, std::shared_ptr<const Error>>>;
using SharedEnd = varnel::async::SharedResult<Finalized>;

// While audio may still arrive.
struct Recording {
    Clock::time_point last_activity;
    std::chrono::milliseconds idle_limit;
    std::unique_ptr<traits::SttSession> session;
    // Opened at the first chunk written; shared with a chunk being written, which may outlive the recording.
    std::shared_ptr<AudioFile> file;
};

// Once the speech session is being ended.
struct Finalizing {
    SharedEnd result;
};

struct Live {
    // The row as it was before a resend reopened it, so that a resend that falls short can be rolled back.
    std::optional<store::Fragment> previous;
    std::variant<Recording, Finalizing> stage;
    HeldChunks pending; // chunks that came ahead of the next expected one
    SoundDetector sound;
    std::int64_t next_seq = 0; // chunks are numbered from 0
    bool queued = false;       // an upload from the device's queue rather than a live recording
    bool resumed = false;      // a resend carried on from the audio already here
    // The device that records it, once its creation has read the row: kept here so that a new recording
    // finds the device's earlier one without reading every open recording's row.
    std::optional<std::string> device;
    Mode mode = Mode::send;

    Recording* recording() { return std::get_if<Recording>(&stage); }
    Finalizing* finalizing() { return std::get_if<Finalizing>(&stage); }
};

// A recording removed because nothing was heard in it, remembered for a while so that a late end is answered.
struct Discarded {
    std::int64_t audio_bytes = 0;
    Clock::time_point at;
};

// One look at an end: chunks are still missing (look again soon); the audio file must be read first (look
// again with its bytes); the end at hand; or the shared result of the finalization to wait for.
struct Wait {};
struct ReadAudio {
    std::filesystem::path path;
};
using Ending = std::variant<Wait, ReadAudio, Ended, SharedEnd>;

// What a device creates: a recording sent as it is made, or an upload from its queue.
struct Queued {
    std::optional<std::int64_t> audio_bytes; // what the device holds, when it said
    bool cut_short = false;                  // what it sends is all it holds
};

struct NewCapture {
    std::optional<Queued> queued; // none: streamed as it is recorded
    std::string id;
    std::string device;
    std::string started_at;
    std::optional<std::string> conversation_id;
    Arrival arrival;
    std::optional<traits::Location> location;
};

// What a device says when it ends a recording.
struct End {
    std::optional<std::int64_t> audio_bytes;
    Arrival arrival;
    std::int64_t chunk_count = 0;
    Mode mode = Mode::send;
};

} // namespace recording
} // namespace varnel_server::captures
