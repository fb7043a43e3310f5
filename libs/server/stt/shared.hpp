#pragma once
// The speech service's shared state: the model's published status, the helper's input, and the record of the
// session the helper is working on. The supervisor feeds it the helper's events and exits; session tasks use
// it to start, stream and finish. One mutex guards the state and is held only for short steps, never across
// a wait; the status has its own lock, taken inside the state lock when both are needed.

#include "common/async/shared_result.hpp"
#include "common/async/watch.hpp"
#include "server/stt/limits.hpp"
#include "server/stt/protocol.hpp"
#include "server/stt/sidecar.hpp"
#include "server/stt/stt_error.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace varnel_server::stt {

// The model is loading; each value is absent until known. `error` is the last reason the helper is not
// running or not loaded.
struct Loading {
    std::optional<wire::SpeechPhase> phase;
    std::optional<double> fraction; // 0 to 1
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::string> error;
    bool operator==(const Loading&) const = default;
};
struct Ready {
    std::string model;
    bool operator==(const Ready&) const = default;
};
// The service has ended for good.
struct Failed {
    SttError error;
    bool operator==(const Failed&) const = default;
};
using Status = std::variant<Loading, Ready, Failed>;

// The status as the desktop app reads it: loading with what is known, ready with the model, or stopped with
// the error that ended the service.
wire::SpeechStatus speech_of(const Status& status);
// The model's name when it is ready, otherwise "loading".
std::string model_of(const Status& status);

using SttResult = std::expected<std::string, SttError>;
using PartialCallback = std::function<void(std::string partial)>;

// A text set at most once, shared by a session and the service's record of it.
class DamagedCell {
public:
    // Keeps the first text only; answers whether this one was kept.
    bool set(std::string text);
    std::optional<std::string> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
};

// A one-shot reply: a result, or nothing when the sender was dropped without sending one.
using ReplyReceiver = varnel::async::SharedResult<std::optional<SttResult>>;

class ReplySender {
public:
    explicit ReplySender(ReplyReceiver receiver) : receiver_(std::move(receiver)) {}
    ReplySender(ReplySender&& other) noexcept : receiver_(std::exchange(other.receiver_, std::nullopt)) {}
    ReplySender& operator=(ReplySender&&) = delete;
    ReplySender(const ReplySender&) = delete;
    ~ReplySender();

    void send(SttResult result);

private:
    std::optional<ReplyReceiver> receiver_;
};

// The done-signal of a session: the next session waits on its receiving side, which is released when the
// sender is released or dropped.
using Gate = varnel::async::SharedResult<std::monostate>;

class DoneSignal {
public:
    DoneSignal() : gate_(Gate{}) {}
    DoneSignal(DoneSignal&& other) noexcept : gate_(std::exchange(other.gate_, std::nullopt)) {}
    DoneSignal& operator=(DoneSignal&&) = delete;
    DoneSignal(const DoneSignal&) = delete;
    DoneSignal& operator=(const DoneSignal&) = delete;
    ~DoneSignal() { release(); }

    Gate gate() const { return *gate_; }
    void release() {
        if (gate_) {
            gate_->set({});
        }
    }

private:
    std::optional<Gate> gate_;
};

// The session the helper is working on now.
struct Current {
    std::string id;
    std::shared_ptr<const PartialCallback> on_partial;
    std::shared_ptr<DamagedCell> damaged;
    std::optional<ReplySender> waiter; // present once the end was asked for and its final is awaited
    std::optional<SttError> failure;   // once set: no more audio, no partials, the end answers it at once
    bool ended = false;
};

class Shared {
public:
    Shared(LineSender input, std::chrono::milliseconds finalize_base, SttLimits limits);

    Status status() const { return status_.get(); }
    const SttLimits& limits() const { return limits_; }
    std::uint64_t failures() const;

    // ---- the supervisor's side ----

    void event(SttEvent event);
    // The helper was lost with `error`; `next` is published. Answers whether the model was ready.
    bool lost(const SttError& error, Status next);
    void start_failed(const SttError& error);
    void restarted(LineSender input);

    // ---- waiting for the model ----

    // The model's name once it is ready; the service's failure; with a failure baseline, NotRestarted once
    // more failures than that were counted.
    [[nodiscard]] boost::asio::awaitable<SttResult> ready(std::optional<std::uint64_t> since);

    // The same answer without waiting, or nothing yet with the status version it was checked against.
    struct Readiness {
        std::optional<SttResult> answer;
        std::uint64_t version;
    };
    Readiness check_ready(std::optional<std::uint64_t> since) const;
    boost::asio::awaitable<void> status_changed(std::uint64_t since_version) const;

    // ---- sessions ----

    // Puts the newest session's gate in place and answers the one it replaces.
    std::optional<Gate> swap_gate(Gate newest);
    // When the model is ready, makes this session current and asks the helper to start it.
    bool start(const std::string& id, std::shared_ptr<const PartialCallback> on_partial,
               std::shared_ptr<DamagedCell> damaged);
    void audio(const std::string& id, std::span<const std::uint8_t> chunk);
    // Asks the helper for the session's final text and waits for it, at most the finalize time-out.
    [[nodiscard]] boost::asio::awaitable<SttResult> finalize(std::string id, std::uint64_t total_bytes);
    void finish(const std::string& id);

    // The finalize base plus the audio's length at 32 000 bytes a second, rounded to the millisecond.
    std::chrono::milliseconds finalize_timeout(std::uint64_t total_bytes) const;

private:
    struct State {
        std::optional<Gate> gate;
        std::optional<Current> current;
        std::optional<std::string> load_error;
        std::optional<SttError> last_error;
        std::optional<LineSender> input;
        std::uint64_t failures = 0;
    };

    // Under the lock: queues the request for the helper; false only when the helper stopped reading and its
    // queue is full (with no helper running the request is dropped, which is no failure).
    bool send(const SttRequest& request);
    // Under the lock: the failure of the current session when its request could not be queued.
    SttError backlog() const;
    // Under the lock: hands a result to the current session's waiter, or keeps an error as damage.
    void deliver(SttResult result);

    mutable std::mutex mutex_;
    State state_;
    varnel::async::Watch<Status> status_{Loading{}};
    const std::chrono::milliseconds finalize_base_;
    const SttLimits limits_;
};

} // namespace varnel_server::stt
