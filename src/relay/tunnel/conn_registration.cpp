// The duties of a live relay connection towards the paired devices as a whole: home-paired devices made
// known to the relay under the Mac's account, removed devices revoked there (until the relay confirms it,
// also across connections and restarts), and notifications addressed and sealed for every device the relay
// knows.

#include "relay/pairing/ids.hpp"
#include "relay/tunnel/conn.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::relay::tunnel {
namespace {

namespace proto = varnel_relay_proto;

struct Candidate {
    std::string device_id;
    std::string name;
    std::string token;
};

bool registered_for(const store::Device& device, std::string_view account) {
    return device.relay && device.relay->account == account;
}

} // namespace

// Registers one device at a time. Each answer brings on_device_added back here for the next, until
// no home-paired device is left that is neither registered under this account nor already in
// tried_.
void Conn::register_home_devices() {
    if (!account_) {
        return;
    }
    // pending_ itself is the marker of a request under way. on_device_added goes on with the chain
    // only if its entry has left pending_ before this looks.
    const bool in_flight = std::ranges::any_of(pending_, [](const auto& entry) {
        return std::holds_alternative<Pending::Register>(entry.second.value);
    });
    if (in_flight) {
        return;
    }
    const auto candidate = shared_->with_store([&](store::Store& devices) -> std::optional<Candidate> {
        const auto& all = devices.devices();
        const auto next = std::ranges::find_if(all, [&](const store::Device& device) {
            return device.local && !registered_for(device, *account_) && !tried_.contains(device.device_id);
        });
        if (next == all.end()) {
            return std::nullopt;
        }
        Candidate found{.device_id = next->device_id, .name = next->name, .token = {}};
        // Marked before the token is asked for, so that a device that gets no token isn't picked
        // again by the next call.
        tried_.insert(found.device_id);
        auto token = devices.relay_ask(found.device_id, *account_);
        if (!token) {
            return std::nullopt;
        }
        found.token = std::move(*token);
        return found;
    });
    if (!candidate) {
        return;
    }
    log(fmt::format("relay: registering {}, paired at home, on the relay", candidate->device_id));
    // The answer names the device only by the relay's id, so the device's own id is kept in the
    // pending entry under this rid.
    const std::uint64_t rid = request({Pending::Register{.device_id = candidate->device_id}});
    send({Header::DeviceAdd{.rid = rid, .device_name = candidate->name, .device_token = candidate->token}});
}

void Conn::on_device_added(const Header::DeviceAdded& added, std::optional<Pending> entry) {
    const auto* asked = entry ? std::get_if<Pending::Register>(&entry->value) : nullptr;
    if (asked == nullptr) {
        return;
    }
    const std::string& device_id = asked->device_id;
    const std::string& relay_id = added.device_id;
    enum class Outcome { refused, answered, unwanted };
    // The store callback only decides; logging, publishing and sending wait until it has returned.
    const Outcome outcome = shared_->with_store([&](store::Store& devices) {
        // An id that isn't free is dropped without a revoke, which would be aimed at whatever
        // already holds it.
        if (!devices.id_is_free(relay_id)) {
            return Outcome::refused;
        }
        if (devices.relay_answered(device_id, account_.value_or(""), relay_id)) {
            return Outcome::answered;
        }
        // The store didn't take the registration, but the relay has made it. It is queued before
        // the revoke is sent, so the queue holds it even if this connection ends first.
        devices.queue_revoke(relay_id);
        return Outcome::unwanted;
    });
    switch (outcome) {
    case Outcome::refused:
        log(fmt::format("relay: ignored a registration for {} that doesn't look like one", device_id));
        break;
    case Outcome::answered:
        log(fmt::format("relay: {} is {} on the relay", device_id, relay_id));
        republish();
        break;
    case Outcome::unwanted:
        revoke(relay_id);
        break;
    }
    // Goes on whatever the outcome was; a device that was refused is still in tried_ and can't
    // make this loop.
    register_home_devices();
}

// Collects busy devices for one common retry. The wait doubles from the base up to
// busy_retry_longest: a base of 5 s gives 5, 10, 20. An id that comes while a retry is set joins
// it without moving it; once the retries are used up no time is set, and the id stays in tried_,
// where register_home_devices passes it over.
void Conn::registration_busy(std::string device_id) {
    busy_.push_back(std::move(device_id));
    if (retry_at_ || retries_ >= busy_retry_limit) {
        return;
    }
    const auto delay =
        std::min<std::chrono::seconds>(shared_->busy_retry_base * (1U << retries_), busy_retry_longest);
    ++retries_;
    retry_at_ = shared_->clock()->now() + delay;
}

void Conn::retry_busy_registrations() {
    // Cleared first, so that a device found busy again can set the next retry. Only the busy ids
    // leave tried_; devices that failed otherwise stay there.
    retry_at_.reset();
    for (const std::string& device_id : std::exchange(busy_, {})) {
        tried_.erase(device_id);
    }
    register_home_devices();
}

void Conn::send_pending_revokes() {
    // The lambda returns by value, so the loop runs over a copy and revoke sends outside the store
    // callback.
    const auto queued = shared_->with_store([](store::Store& devices) { return devices.pending_revokes(); });
    for (const std::string& relay_id : queued) {
        revoke(relay_id);
    }
}

void Conn::revoke(std::string relay_id) {
    // The id is copied into the pending entry here and moved only in the next statement; the two
    // can't be merged.
    const std::uint64_t rid = request({Pending::Revoke{.relay_id = relay_id}});
    send({Header::DeviceRevoke{.rid = rid, .device_id = std::move(relay_id)}});
}

void Conn::remove(const std::string& device_id) {
    if (auto relay_id = shared_->forget_device(device_id)) {
        revoke(std::move(*relay_id));
    }
    republish();
}

// Sends each device two layers: a header the relay can read, with the title, ids and a stock body,
// and the note's own text sealed with that device's key.
void Conn::notify(const records::ReplyNote& note) {
    const auto devices = shared_->with_store([](store::Store& all) { return all.devices(); });
    const proto::NotifyText sealed = note.sealed_text();
    const auto& approval = note.approval;
    // A quiet approval gets the ordinary thread notice, though its id and category still go along.
    const bool asks = approval && !approval->quiet;
    Header::Notify visible{
        .device_id = {},
        .title = note.title,
        .body = std::string(asks ? approval_notice : thread_notice),
        .thread_id = note.thread_id,
        .category = approval ? approval->category : std::nullopt,
        .approval = approval ? std::optional(approval->id) : std::nullopt,
        .quiet = approval && approval->quiet,
    };
    for (const store::Device& device : devices) {
        const auto address = store::relay_id(device);
        if (!address) {
            continue; // a home-paired device the relay doesn't know
        }
        const auto keys = store::keys(device);
        proto::Bytes body;
        // Without keys the frame still goes out, with the visible header and an empty sealed body.
        // Sealing uses the device's own id, while the header is addressed by the relay's id.
        if (keys) {
            body = proto::seal_notify(keys->kM2W, device.device_id, sealed);
        }
        visible.device_id = std::string(*address);
        send({visible}, std::move(body));
    }
}

} // namespace varnel_desktop::relay::tunnel
