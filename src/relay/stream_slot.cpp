/*
 * Ties a running stream to the shared state, which live() asks last, after the stop signal and the
 * deadline.
 */
#include "relay/stream_slot.hpp"

#include "relay/shared.hpp"

namespace varnel_desktop::relay {

StreamSlot::StreamSlot(std::shared_ptr<Shared> shared, std::string device, Instant deadline,
                       std::shared_ptr<StopSignal> stop, std::uint64_t serial, store::Keys keys)
    : shared_(std::move(shared)), device_(std::move(device)), deadline_(deadline), stop_(std::move(stop)),
      serial_(serial), keys_(std::move(keys)) {}

StreamSlot::~StreamSlot() {
    // Empty after a move, so only the final owner releases the serial.
    if (shared_) {
        shared_->release_stream(serial_);
    }
}

bool StreamSlot::live() const {
    if (stop_->stopped() || shared_->clock()->now() >= deadline_) {
        return false;
    }
    return shared_->slot_live(*this);
}

} // namespace varnel_desktop::relay
