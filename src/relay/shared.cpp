/*
 * Holds the state that the relay and home-network paths share, each part behind its own lock.
 * Changes to the state go through publish_locked, which refills the device list from the store and
 * hands the whole state to the publisher. state_lock_ is taken before store_lock_ there; elsewhere
 * one lock is released before the next is taken.
 */
#include "relay/shared.hpp"

namespace varnel_desktop::relay {

bool in_progress(const relay::Pairing& pairing) {
    using P = relay::Pairing;
    return std::holds_alternative<P::Opening>(pairing.value) ||
           std::holds_alternative<P::ShowCode>(pairing.value) ||
           std::holds_alternative<P::Exchanging>(pairing.value) ||
           std::holds_alternative<P::CompareCodes>(pairing.value) ||
           std::holds_alternative<P::Completing>(pairing.value);
}

// Members are initialised in declaration order, so home_pairing has to be declared before around_,
// which moves from the parameter, and replay_ after around_, whose clock it reads.
Shared::Shared(store::Store store, Publisher publisher, Surroundings around)
    : home_pairing([clock = around.clock] { return clock->now(); }, around.home_address),
      around_(std::move(around)), publisher_(std::move(publisher)), store_(std::move(store)),
      replay_(unix_ms(around_.clock->wall())) {}

// The caller holds state_lock_ until the publisher returns, so states go out in the order they
// were made. Edits to state_.devices are overwritten here.
void Shared::publish_locked() {
    {
        const std::lock_guard lock(store_lock_);
        state_.devices.clear();
        for (const store::Device& device : store_.devices()) {
            state_.devices.push_back(relay::PairedWatch::from(device));
        }
    }
    if (publisher_) {
        // A closed channel means the agent is ending: the copy is dropped unreported.
        static_cast<void>(publisher_(state_));
    }
}

void Shared::update(const std::function<void(relay::RelayState&)>& change) {
    const std::lock_guard lock(state_lock_);
    change(state_);
    publish_locked();
}

void Shared::set_pairing(relay::Pairing pairing) {
    const std::lock_guard lock(state_lock_);
    state_.pairing = std::move(pairing);
    publish_locked();
}

relay::Pairing Shared::pairing() const {
    const std::lock_guard lock(state_lock_);
    return state_.pairing;
}

// A home pairing without a result yet is left alone and nothing is published. Otherwise a pairing
// in progress becomes Failed, while a result such as Paired stays as it is.
void Shared::lose_pairing(std::string_view message) {
    {
        const std::lock_guard home(home_pairing.pairing_lock);
        if (home_pairing.current && !home_pairing.current->result_body) {
            return;
        }
    }
    const std::lock_guard lock(state_lock_);
    if (in_progress(state_.pairing)) {
        state_.pairing = {relay::Pairing::Failed{std::string(message)}};
    }
    publish_locked();
}

std::optional<std::string> Shared::in_flight() const {
    {
        const std::lock_guard lock(state_lock_);
        if (in_progress(state_.pairing)) {
            return std::string(pairing_in_flight);
        }
    }
    if (forward_permits.count() > 0 || lan_in_flight.count() > 0) {
        return std::string(sending_in_flight);
    }
    return std::nullopt;
}

// Publishes nothing itself: the device stays in state_.devices until the next publish rebuilds the
// list.
std::optional<std::string> Shared::forget_device(std::string_view device_id) {
    {
        // The sealed result still waiting for the device's poll is its pairing too.
        const std::lock_guard lock(home_pairing.pairing_lock);
        if (home_pairing.current && home_pairing.current->device_id == device_id) {
            home_pairing.current.reset();
            home_pairing.changed.notify_all();
        }
    }
    std::optional<std::string> revoked;
    {
        const std::lock_guard lock(store_lock_);
        revoked = store_.remove(device_id);
    }
    const std::lock_guard lock(live_lock_);
    for (const LiveStream& stream : live_) {
        if (stream.device == device_id) {
            stream.stop->stop();
        }
    }
    return revoked;
}

// Unknown devices and unusable keys both give nullopt. The id is copied out under the lock because
// the pointer refers to the store's own record.
std::optional<std::pair<std::string, store::Keys>> Shared::device_for_relay(std::string_view relay_id) {
    const std::lock_guard lock(store_lock_);
    const store::Device* device = store_.by_relay_id(relay_id);
    if (device == nullptr) {
        return std::nullopt;
    }
    auto keys = store::keys(*device);
    if (!keys) {
        return std::nullopt;
    }
    return std::pair{device->device_id, std::move(*keys)};
}

void Shared::set_home(const Config& config, const std::optional<std::string>& relay_url) {
    const std::lock_guard lock(relay_home_lock_);
    if (relay_url) {
        relay_home_.emplace(config, *relay_url);
    } else {
        relay_home_.reset();
    }
}

std::string Shared::relay_url_for(const Config& current) const {
    const std::lock_guard lock(relay_home_lock_);
    // The remembered address counts only for the configuration it was stored with; after any
    // change to that, the configured one applies again.
    if (relay_home_ && relay_home_->first == current) {
        return relay_home_->second;
    }
    return current.relay_url;
}

std::expected<void, ReplayRefusal> Shared::check_replay(std::string_view device_id,
                                                        const varnel_relay_proto::RequestHeader& header) {
    // Read before the lock, so time spent waiting for it does not age the request.
    const std::uint64_t now = now_ms();
    const std::lock_guard lock(replay_lock_);
    return replay_.check(device_id, header, now);
}

} // namespace varnel_desktop::relay
