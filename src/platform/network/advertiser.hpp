#pragma once
// The address at which the home-network listener is advertised to devices, and the shorter form shown with a
// home pairing code: worked out from the computer's home-network address and the port the listener bound.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::network::relay_addresses {

inline constexpr std::uint16_t default_port = 8788;

// The listener's advertised address, worked out at most once per 5 s unless asked afresh.
class Advertiser {
public:
    using Lookup = std::function<std::optional<std::string>()>; // the home-network IPv4 address
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Log = std::function<void(std::string_view)>;

    static constexpr std::chrono::seconds lifetime{5};

    Advertiser(Lookup lookup, Clock clock, Log log);

    // Records the port the listener bound; only the first call counts.
    void set_listening_port(std::uint16_t port);

    // "http://{address}:{port}"; none while no port is recorded or without a home-network address. Logs
    // "lan: advertising …" whenever the answer changes.
    std::optional<std::string> advertised(bool fresh);
    // The fresh advertised address without "http://" and without the default port.
    std::optional<std::string> pairing_address();

private:
    Lookup lookup_;
    Clock clock_;
    Log log_;
    std::atomic<std::uint16_t> port_{0}; // 0 until recorded: a bound port is never 0
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> worked_out_at_;
    std::optional<std::string> address_;
};

} // namespace varnel_desktop::platform::network::relay_addresses
