#pragma once
// The one record of relay-link state that lives as long as the background agent, shared by the relay
// runtime's tasks, the home-network listener and the updater: the paired devices, the agent state the desktop
// app is shown, the home pairing, the limits on concurrent device work, the replay cache, the relay address
// learned from a redirect, and the flag that turns new work away while the app updates itself.
//
//     auto shared = std::make_shared<Shared>(store::Store::load(), send_state);
//     shared->update([](relay::RelayState& s) { s.status = {relay::Status::Connected{}}; });
//     auto slot = co_await Shared::begin_stream(shared, device_id, keys);   // or "busy"
//
// Locks are plain mutexes around short steps that never suspend; the waits (for a stream slot, for a home
// pairing's result) release them and suspend on a notification instead. Where several are held they are
// taken in the order home pairing, then state, then store; no step takes `state` while holding `store`, and
// the stream list and the relay address are locked alone.

#include "common/async/notify.hpp"
#include "relay-proto/seal.hpp"
#include "relay/clock.hpp"
#include "relay/config.hpp"
#include "relay/gauge.hpp"
#include "relay/home/answer.hpp"
#include "relay/home/home.hpp"
#include "relay/relay_state.hpp"
#include "relay/replay_cache.hpp"
#include "relay/stop_signal.hpp"
#include "relay/store/store.hpp"
#include "relay/surroundings.hpp"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_desktop::relay {

// Relay forwards running at once.
inline constexpr std::uint64_t forward_limit = 8;
// Relay stream requests accepted but still waiting for a slot.
inline constexpr std::uint64_t streams_waiting_limit = 4;
// Device event streams open at once, in all and per device.
inline constexpr std::size_t stream_limit_total = 8;
inline constexpr std::size_t stream_limit_per_device = 2;
inline constexpr std::chrono::seconds stream_slot_wait{2};
// A home pairing's result poll waits this long for a result.
inline constexpr std::chrono::seconds result_poll_wait{25};

inline constexpr std::string_view pairing_in_flight = "Waiting for a device to finish pairing.";
inline constexpr std::string_view sending_in_flight = "Waiting for your watch or iPhone to finish sending.";

// Offers one copy of the state to the agent's state channel without waiting; false once the channel closed.
using Publisher = std::function<bool(relay::RelayState)>;

// One open device event stream, oldest first in the shared state's list.
struct LiveStream {
    std::string device;
    std::shared_ptr<StopSignal> stop;
    std::uint64_t serial = 0;
};

class StreamSlot;

// Whether a pairing is under way: from `Opening` to `Completing`.
bool in_progress(const relay::Pairing& pairing);

class Shared {
public:
    Shared(store::Store store, Publisher publisher, Surroundings around = Surroundings::system());
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Applies the change to the state, rebuilds its device list from the store and publishes a copy.
    void update(const std::function<void(relay::RelayState&)>& change);
    // Replaces the pairing part and publishes, also when it had that value already.
    void set_pairing(relay::Pairing pairing);
    // The pairing part of the published state.
    relay::Pairing pairing() const;
    // Fails a pairing in progress with the text and publishes, unless a home pairing is open and has not
    // delivered its result: the relay going away does not concern that one.
    void lose_pairing(std::string_view message);

    // Why an install must wait now, or none. Open event streams are not counted.
    std::optional<std::string> in_flight() const;

    // Calls `use` with the store under its lock and answers what it answers. `use` must not touch the
    // published state (the lock order is state before store).
    template <typename Use> decltype(auto) with_store(Use&& use) {
        const std::lock_guard lock(store_lock_);
        return std::forward<Use>(use)(store_);
    }

    // Removes the device, tells its streams to end and drops a home pairing result still held for it;
    // answers the relay id queued for revocation, if any.
    std::optional<std::string> forget_device(std::string_view device_id);
    // The device the relay knows under this id, with its keys; none when none is, or its keys don't decode.
    std::optional<std::pair<std::string, store::Keys>> device_for_relay(std::string_view relay_id);

    // Records the relay address the relay sent the account to under `config`, or clears it.
    void set_home(const Config& config, const std::optional<std::string>& relay_url);
    // The recorded address when it was learned under a configuration equal to `current`, else
    // `current.relay_url`.
    std::string relay_url_for(const Config& current) const;

    // Accepts a device request not seen before and stamped within its window, or refuses it.
    [[nodiscard]] std::expected<void, ReplayRefusal>
    check_replay(std::string_view device_id, const varnel_relay_proto::RequestHeader& header);

    // A slot for one event stream of the device, or "busy" when none frees up within 2 s. The device's
    // streams but the newest are told to stop first.
    [[nodiscard]] static boost::asio::awaitable<std::expected<StreamSlot, std::string>>
    begin_stream(std::shared_ptr<Shared> shared, std::string device_id, store::Keys keys);

    // Opens a home pairing with a fresh code in place of any open one and publishes `ShowCode` with the
    // listener's pairing address.
    void open_home_pairing();
    // The home pairing routes: the device's Hello with the code, its Reveal with the code and the secret,
    // and the wait for the sealed result (status 200 with it, 204 when a newer poll began or none came in
    // 25 s). `client` is the requester's network address. The caller holds a handle to the record until the
    // wait ends.
    [[nodiscard]] home::Answer home_hello(std::string_view client, std::string_view code,
                                          std::span<const std::uint8_t> body);
    [[nodiscard]] home::Answer home_reveal(std::string_view client, std::string_view code,
                                           std::optional<std::string_view> secret,
                                           std::span<const std::uint8_t> body);
    [[nodiscard]] boost::asio::awaitable<home::Answer> home_result(std::string client, std::string code,
                                                                   std::optional<std::string> secret);
    // The user's answer to the check codes; true when a home pairing took it. `server_url` is the local
    // server's address of the relay configuration.
    bool home_codes_match(bool matched, std::string_view server_url);
    // Drops the open home pairing, or forgets a withdrawn one; publishes nothing (the caller publishes what
    // follows).
    void cancel_home_pairing();
    // The relay token still to hand to a home-paired device: none once the device shows its mark.
    std::optional<std::string> relay_handover(std::string_view device_id,
                                              std::optional<std::string_view> mark);

    // The longest life of one event stream, and the first wait before busy device registrations are retried.
    const std::chrono::seconds stream_limit{900};
    const std::chrono::seconds busy_retry_base{5};

    Gauge forward_permits; // relay forwards running, below forward_limit
    Gauge lan_in_flight;   // home-network forwards running
    Gauge streams_waiting; // relay stream requests waiting for begin_stream, below streams_waiting_limit
    std::atomic<bool> updating{false}; // set and cleared by the updater (release); read with acquire
    home::Home home_pairing;

    const std::shared_ptr<Clock>& clock() const { return around_.clock; }
    const Surroundings& surroundings() const { return around_; }

private:
    friend class StreamSlot;

    // Under the state lock: the device list from the store, then a copy offered to the channel.
    void publish_locked();
    void release_stream(std::uint64_t serial);
    bool slot_live(const StreamSlot& slot);
    // Under the home-pairing lock: drop the open pairing, log why, publish `Failed` with the message.
    void close_home(std::string_view reason, std::string message);
    // Under the home-pairing lock: withdraw the open pairing's code, log it, publish `TooManyGuesses`.
    void withdraw_home();
    // Under the home-pairing lock: store the confirmed device and keep its sealed result.
    void pair_home_device(home::Open& open, std::string_view server_url);
    std::uint64_t now_ms() const { return unix_ms(around_.clock->wall()); }

    Surroundings around_;
    Publisher publisher_;

    mutable std::mutex state_lock_;
    relay::RelayState state_;
    mutable std::mutex store_lock_;
    store::Store store_;
    std::mutex replay_lock_;
    ReplayCache replay_;

    std::mutex live_lock_;
    std::vector<LiveStream> live_;
    varnel::async::Notify stream_ended_;
    std::atomic<std::uint64_t> next_stream_{0};

    mutable std::mutex relay_home_lock_;
    std::optional<std::pair<Config, std::string>> relay_home_;
};

} // namespace varnel_desktop::relay
