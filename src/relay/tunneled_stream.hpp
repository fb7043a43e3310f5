#pragma once
// What a relay connection keeps of each device event stream the relay asked for, shared by the connection
// (which cancels it), the stream's worker (which attaches its stop signal and queues its records) and the
// writer of the socket (which counts the records written). And the way the connection's workers send their
// frames: a sender that never waits and answers false once the connection has gone.

#include "relay-proto/frame.hpp"
#include "relay/stop_signal.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace varnel_desktop::relay {

// Queues one frame for the connection's socket; false when the connection is gone and the frame dropped.
using FrameSender = std::function<bool(varnel_relay_proto::Frame)>;

// Records of one stream waiting for the socket at most; a stream whose device reads slower ends.
inline constexpr std::uint64_t queued_limit = 64;

class TunneledStream {
public:
    // Marks the stream cancelled and stops it when its stop signal is attached; its worker sends no `end`.
    void cancel();
    // Keeps the stream's stop signal, and stops it at once when the stream was cancelled before.
    void attach(std::shared_ptr<StopSignal> stop);
    bool cancelled() const { return cancelled_.load(); }

    // `chunk` frames of this stream queued and not yet written; the socket's writer lowers it.
    std::atomic<std::uint64_t> queued{0};

private:
    // Taken by both `cancel` and `attach`, so that one of them always sees the other.
    std::mutex stop_lock_;
    std::shared_ptr<StopSignal> stop_;
    std::atomic<bool> cancelled_{false};
};

} // namespace varnel_desktop::relay
