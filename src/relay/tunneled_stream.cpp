/*
 * Stops a device stream whichever comes first, its cancelling or its stop signal: the later of the
 * two calls does the stopping.
 */
#include "relay/tunneled_stream.hpp"

namespace varnel_desktop::relay {

void TunneledStream::cancel() {
    const std::lock_guard lock(stop_lock_);
    cancelled_.store(true);
    if (stop_) {
        stop_->stop();
    }
}

void TunneledStream::attach(std::shared_ptr<StopSignal> stop) {
    const std::lock_guard lock(stop_lock_);
    stop_ = std::move(stop);
    if (cancelled_.load() && stop_) {
        stop_->stop();
    }
}

} // namespace varnel_desktop::relay
