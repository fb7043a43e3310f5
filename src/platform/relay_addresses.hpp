#pragma once
// The addresses at which devices on the home network reach this computer: its IPv4 address there, the
// home-network form of the local server's address, the advertised address of the home-network listener and
// the shorter pairing address shown with a home pairing code.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::relay_addresses {

// `VARNEL_LAN_HOST` trimmed, when it is set and is an IPv4 address; otherwise the computer's own home-network
// address (platform::lan_ip), or none.
std::optional<std::string> lan_ip();

// The address with its host replaced by `lan_address`, keeping its scheme and port (the scheme's default
// port when it has none; any path dropped); the address unchanged when `lan_address` is none.
std::string lan_server_url_for(std::string_view server_url, const std::optional<std::string>& lan_address);
// lan_server_url_for with lan_ip().
std::string lan_server_url(std::string_view server_url);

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

// The process-wide advertiser: lan_ip, the steady clock and the agent's log.
Advertiser& advertiser();
void set_listening_port(std::uint16_t port);
std::optional<std::string> advertised(bool fresh);
std::optional<std::string> pairing_address();

} // namespace varnel_desktop::platform::relay_addresses
