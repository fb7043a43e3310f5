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

void StreamTable::add(std::uint64_t rid, std::shared_ptr<TunneledStream> stream) {
    const std::lock_guard lock(lock_);
    streams_[rid] = std::move(stream);
}

void StreamTable::remove(std::uint64_t rid) {
    const std::lock_guard lock(lock_);
    streams_.erase(rid);
}

std::shared_ptr<TunneledStream> StreamTable::find(std::uint64_t rid) const {
    const std::lock_guard lock(lock_);
    const auto found = streams_.find(rid);
    return found == streams_.end() ? nullptr : found->second;
}

void StreamTable::cancel_all() {
    const std::lock_guard lock(lock_);
    for (const auto& [rid, stream] : streams_) {
        stream->cancel();
    }
}

} // namespace varnel_desktop::relay
