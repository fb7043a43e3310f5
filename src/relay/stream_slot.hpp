#pragma once
// The permission to run one device event stream, and the entry each open stream has in the shared state.
// At most 8 streams are open at once and one device has at most 2; a slot ends the stream when it is told to
// stop, when its 900 s are up, or when its device is gone or paired again with new keys.

#include "relay/clock.hpp"
#include "relay/stop_signal.hpp"
#include "relay/store/store.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace varnel_desktop::relay {

class Shared;

// Owned by the worker that runs the stream; destroying it releases the slot and wakes those waiting for one.
class StreamSlot {
public:
    StreamSlot(std::shared_ptr<Shared> shared, std::string device, Instant deadline,
               std::shared_ptr<StopSignal> stop, std::uint64_t serial, store::Keys keys);
    StreamSlot(StreamSlot&&) noexcept = default;
    StreamSlot& operator=(StreamSlot&&) = delete;
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;
    ~StreamSlot();

    // Whether the stream may go on: not stopped, before its deadline, and its device still stored with the
    // same keys.
    bool live() const;

    const std::string& device() const { return device_; }
    Instant deadline() const { return deadline_; }
    const std::shared_ptr<StopSignal>& stop() const { return stop_; }
    std::uint64_t serial() const { return serial_; }
    const store::Keys& keys() const { return keys_; }

private:
    std::shared_ptr<Shared> shared_; // none once moved from
    std::string device_;
    Instant deadline_;
    std::shared_ptr<StopSignal> stop_;
    std::uint64_t serial_;
    store::Keys keys_;
};

} // namespace varnel_desktop::relay
