#pragma once
// One paired device as the paired-devices store (`relay.json`) holds it. The store itself, with its file, is
// the relay link's (relay/store/, which names these records as its own); the agent's state lists these
// devices as `relay::PairedWatch`.

#include <optional>
#include <string>

namespace varnel_desktop::records {

// The device's identity on the relay service.
struct RelayDevice {
    std::string id{};
    std::string account{};
    std::optional<std::string> token{};

    friend bool operator==(const RelayDevice&, const RelayDevice&) = default;
};

// A request, not yet answered, to register a home-paired device with the relay service.
struct RelayAsk {
    std::string account{};
    std::string token{};

    friend bool operator==(const RelayAsk&, const RelayAsk&) = default;
};

struct Device {
    std::string device_id{};
    std::string name{};
    std::string k_w2m{};     // standard base64 of the key that opens what the device sends
    std::string k_m2w{};     // standard base64 of the key that seals what the Mac sends
    std::string paired_at{}; // RFC 3339
    bool local = false;      // paired over the home network
    std::optional<RelayDevice> relay{};
    std::optional<RelayAsk> relay_asked{};

    friend bool operator==(const Device&, const Device&) = default;
};

} // namespace varnel_desktop::records
