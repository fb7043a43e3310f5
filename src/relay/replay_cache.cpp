/*
 * Decides whether a device's request is new by testing its stamp, then its id, then the device's
 * quota. Each accepted id sits in the device's set in seen_ and, by iterator, in by_time_. Both
 * must change together.
 */
#include "relay/replay_cache.hpp"

namespace varnel_desktop::relay {
namespace {

// The operands are unsigned, so subtracting the larger would wrap; a stamp may lie ahead of or
// behind the clock.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

std::string_view error_code(ReplayRefusal refusal) {
    switch (refusal) {
    case ReplayRefusal::stale_request:
        return "stale_request";
    case ReplayRefusal::replayed_request:
        return "replayed_request";
    case ReplayRefusal::rate_limited:
        return "rate_limited";
    }
    return "stale_request";
}

std::expected<void, ReplayRefusal> ReplayCache::check(std::string_view device_id,
                                                      const varnel_relay_proto::RequestHeader& header,
                                                      std::uint64_t now_ms) {
    if (header.ts < since_ || distance(now_ms, header.ts) > stamp_tolerance_ms) {
        return std::unexpected(ReplayRefusal::stale_request);
    }
    // This comes before the lookup because pruning can erase the very device entry that find would
    // return.
    prune(now_ms);
    const auto digest = varnel::crypto::sha256(varnel::crypto::bytes_of(header.id));
    auto device = seen_.find(device_id);
    if (device != seen_.end() && device->second.contains(digest)) {
        return std::unexpected(ReplayRefusal::replayed_request);
    }
    if (device != seen_.end() && device->second.size() >= per_device_limit) {
        return std::unexpected(ReplayRefusal::rate_limited);
    }
    if (device == seen_.end()) {
        device = seen_.emplace(std::string(device_id), Seen{}).first;
    }
    const auto id = device->second.insert(digest).first;
    by_time_.emplace(now_ms, Remembered{.device = device, .id = id});
    return {};
}

void ReplayCache::prune(std::uint64_t now_ms) {
    if (now_ms < remembered_ms) {
        return; // nothing can be ten minutes old yet
    }
    // The bound is inclusive: at 1,000,000 the cutoff is 400,000, and an id accepted at exactly
    // 400,000 goes.
    const auto due = by_time_.upper_bound(now_ms - remembered_ms);
    for (auto entry = by_time_.begin(); entry != due; ++entry) {
        const auto [device, id] = entry->second;
        device->second.erase(id);
        // An emptied set has no entries left in by_time_, so no iterator to it dangles.
        if (device->second.empty()) {
            seen_.erase(device);
        }
    }
    by_time_.erase(by_time_.begin(), due);
}

} // namespace varnel_desktop::relay
