#pragma once
// The paired devices and the relay-side ids whose removal the relay has yet to confirm, kept in `relay.json`
// in the app folder and written back whole after every change. No lock of its own: its owner serialises every
// call.
//
// A file that can't be read is never overwritten: loading sets it aside as `relay.json.bad` (and logs that)
// before the empty store it gives can save over it, so pairings and revocations are not lost unseen.
//
// Ids taken in from outside follow relay::pairing::well_formed_id: a device is added only under a free,
// well-formed id, never in place of a stored one.
//
//     auto devices = store::Store::load();
//     if (auto added = devices.add(session.device(id, now)); !added) { … }
//     const auto revoke = devices.remove("lan_0123456789abcdef");

#include "records/paired_device.hpp"
#include "relay-proto/pair.hpp"
#include "relay/store/store_file.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::relay::store {

// The store's file in the app folder.
inline constexpr std::string_view file_name = "relay.json";
// Marks a device token for the relay service; the 64 hexadecimal digits of 32 random bytes follow it.
inline constexpr std::string_view device_token_prefix = "vdt1_";
static_assert(device_token_prefix.size() == 5);

// The device's two keys: kW2M opens its requests, kM2W seals what goes to it.
using Keys = varnel_relay_proto::pair::SessionKeys;

// Both keys decoded from their base64, or none unless each is exactly 32 bytes.
std::optional<Keys> keys(const Device& device);

// The id under which the relay knows the device: its own for one paired through the relay, its relay
// registration's for one paired at home, none for a home-paired device not registered.
std::optional<std::string_view> relay_id(const Device& device);

enum class AddRefusal {
    malformed_id, // not a well-formed id
    id_taken,     // a stored device has it as its own id or as its relay id
};

class Store {
public:
    using Random = std::function<std::optional<std::array<std::uint8_t, 32>>()>;
    using Log = std::function<void(std::string_view)>;

    // Without a file: nothing is ever written.
    Store();

    // `file_name` in the app folder; an empty store without a file when there is no app folder.
    static Store load();
    // The devices of `file`; empty when it is missing or unreadable. An unreadable file is renamed to
    // "{file}.bad"; when even that fails the store keeps no file, so the unreadable one stays as it is.
    static Store load_from(const std::filesystem::path& file, Log log = default_log());

    // For tests: the entropy source of device tokens, and where log lines go.
    void set_random(Random random) { random_ = std::move(random); }
    void set_log(Log log) { log_ = std::move(log); }

    const std::optional<std::filesystem::path>& file() const { return file_; }
    const std::vector<Device>& devices() const { return contents_.devices; }
    const std::vector<std::string>& pending_revokes() const { return contents_.pending_revokes; }

    // Writes the whole file (mode 0600); a failure is logged and the store keeps its changes.
    void save() const;

    // Appends the device and saves; refuses, changing nothing, an id that isn't well formed or isn't free.
    [[nodiscard]] std::expected<void, AddRefusal> add(Device device);
    // Takes every device with the id out. Answers the relay id queued for removal at the relay: the device's
    // relay id, or the given id itself when no device has it (a well-formed one only); none for a home-paired
    // device that the relay never knew.
    std::optional<std::string> remove(std::string_view device_id);
    // Appends a well-formed relay id not queued yet; saves in any case.
    void queue_revoke(std::string_view relay_id);
    // Takes every equal entry out of the queue (the relay answered it) and saves.
    void revoked(std::string_view relay_id);

    // The first device whose relay id is this one.
    const Device* by_relay_id(std::string_view relay_id) const;
    // The first device with this own id, for a change in place that is followed by save().
    Device* find(std::string_view device_id);
    // Whether an id is well formed and neither a stored device's own id nor one's relay id.
    bool id_is_free(std::string_view id) const;

    // The token with which to register a home-paired device with the relay under `account`: the one asked
    // for before under that account, else a new one (saved). None for a device not paired at home, or when
    // the entropy source fails.
    std::optional<std::string> relay_ask(std::string_view device_id, std::string_view account);
    // Turns the device's pending request for `account` into its relay identity and saves. False, changing
    // nothing, without such a request, or when the relay id is not free. A false answer otherwise means the
    // registration is no longer wanted and its relay id is to be revoked: a caller checks id_is_free first,
    // lest it revoke another device's id.
    bool relay_answered(std::string_view device_id, std::string_view account, std::string_view relay_id);

private:
    static Log default_log();
    Device* find_home(std::string_view device_id);

    std::optional<std::filesystem::path> file_;
    Contents contents_;
    Random random_;
    Log log_;
};

} // namespace varnel_desktop::relay::store
