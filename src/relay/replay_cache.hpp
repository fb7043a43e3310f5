#pragma once
// Which sealed device requests were already accepted, so that a request captured on the way and sent again,
// or one from before the agent started, is refused. A request is accepted only within two minutes of its
// stamp, and its id is remembered for ten minutes per device. In memory only; its owner holds a lock around
// every check.
//
//     ReplayCache replay(started_ms);
//     if (auto fresh = replay.check(device.device_id, opened.header, now_ms); !fresh) {
//         answer(error_code(fresh.error()));   // "stale_request", …
//     }

#include "common/crypto.hpp"
#include "relay-proto/seal.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace varnel_desktop::relay {

inline constexpr std::uint64_t stamp_tolerance_ms = 120'000;
inline constexpr std::uint64_t remembered_ms = 600'000;
// The ids one device may have remembered at once, so that no device can make the cache grow without end:
// over ten minutes that is more than six requests a second.
inline constexpr std::size_t per_device_limit = 4096;

enum class ReplayRefusal : std::uint8_t {
    stale_request,    // stamped more than two minutes from now, or before the agent started
    replayed_request, // the device sent this id within the last ten minutes
    rate_limited,     // the device has as many ids remembered as it may
};

std::string_view error_code(ReplayRefusal refusal);

class ReplayCache {
public:
    // `since_ms`: the agent's start, in Unix milliseconds; older stamps are stale.
    explicit ReplayCache(std::uint64_t since_ms) : since_(since_ms) {}
    // Its time index points into its own maps.
    ReplayCache(const ReplayCache&) = delete;
    ReplayCache& operator=(const ReplayCache&) = delete;

    // Accepts and remembers the request of the device (by its own id), or refuses it. Every accepted check
    // first forgets what is ten minutes old.
    [[nodiscard]] std::expected<void, ReplayRefusal>
    check(std::string_view device_id, const varnel_relay_proto::RequestHeader& header, std::uint64_t now_ms);

    std::uint64_t since() const { return since_; }

private:
    // Request ids are kept as digests: a device chooses their length.
    using Seen = std::set<varnel::crypto::Digest>;
    using Devices = std::map<std::string, Seen, std::less<>>;
    struct Remembered {
        Devices::iterator device;
        Seen::iterator id;
    };

    void prune(std::uint64_t now_ms);

    std::uint64_t since_;
    Devices seen_;
    // Every remembered id by the time it was accepted, so that forgetting looks only at the ids that are due
    // and not at all of them at every check. Callers take their time before the lock, so ids need not
    // arrive in time order.
    std::multimap<std::uint64_t, Remembered> by_time_;
};

} // namespace varnel_desktop::relay
