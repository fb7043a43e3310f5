#pragma once
// What one request the Mac sent to the relay on a connection still waits for, by the request's rid.

#include <cstdint>
#include <string>
#include <variant>

namespace varnel_desktop::relay::tunnel {

struct Pending {
    // `pair_open`: answered by `pair_opened` or `error`.
    struct PairOpen {
        bool operator==(const PairOpen&) const = default;
    };
    // `pair_complete` of the pairing session with this serial: `pair_completed` or `error`.
    struct PairComplete {
        std::uint64_t serial = 0;
        bool operator==(const PairComplete&) const = default;
    };
    // `device_revoke` of this relay id: `ok` or `error`.
    struct Revoke {
        std::string relay_id;
        bool operator==(const Revoke&) const = default;
    };
    // `device_add` of the home-paired device with this own id: `device_added` or `error`.
    struct Register {
        std::string device_id;
        bool operator==(const Register&) const = default;
    };

    std::variant<PairOpen, PairComplete, Revoke, Register> value;

    bool operator==(const Pending&) const = default;
};

} // namespace varnel_desktop::relay::tunnel
