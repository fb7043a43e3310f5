/*
 * Works out the addresses under which home-network devices reach this computer. An environment
 * setting can override the detected address, and that result feeds both the rewritten server URL
 * and the shared advertiser. The remaining functions forward to that one advertiser, so a
 * listening port set through one call is set on the same object the others ask.
 */
#include "platform/network/relay_addresses.hpp"

#include "common/text.hpp"
#include "platform/logs/agent_log.hpp"
#include "platform/network/lan_ip.hpp"

#include <arpa/inet.h>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace varnel_desktop::platform::network::relay_addresses {

namespace {

bool is_ipv4(const std::string& text) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

// A port as written after a host's last ":": decimal, one leading "+" allowed.
std::optional<std::uint16_t> port_number(std::string_view text) {
    // std::from_chars accepts no "+", so one is removed here; "+8080" gives 8080, while "++8080",
    // "80a" and 65536 give none.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint16_t port = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return port;
}

} // namespace

std::optional<std::string> lan_ip() {
    if (const char* set = std::getenv("VARNEL_LAN_HOST"); set != nullptr) {
        std::string host(varnel::text::trim(set));
        if (is_ipv4(host)) {
            return host;
        }
    }
    // The qualified name matters: a plain lan_ip() would call this function again.
    return platform::network::lan_ip();
}

std::string lan_server_url_for(std::string_view server_url, const std::optional<std::string>& lan_address) {
    if (!lan_address) {
        return std::string(server_url);
    }
    std::string_view scheme = "http";
    std::string_view rest = server_url;
    if (const auto separator = server_url.find("://"); separator != std::string_view::npos) {
        scheme = server_url.substr(0, separator);
        rest = server_url.substr(separator + 3);
    }
    // Cutting at the first "/" keeps a colon in the path from being taken for the port's.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    std::optional<std::uint16_t> port;
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        port = port_number(authority.substr(colon + 1));
    }
    return fmt::format("{}://{}:{}", scheme, *lan_address, port.value_or(scheme == "https" ? 443 : 80));
}

std::string lan_server_url(std::string_view server_url) {
    return lan_server_url_for(server_url, lan_ip());
}

Advertiser& advertiser() {
    // This lan_ip is the one above, so VARNEL_LAN_HOST also applies to what the advertiser is
    // given.
    static Advertiser shared([] { return lan_ip(); }, std::chrono::steady_clock::now,
                             [](std::string_view text) { logs::agent_log::line(text); });
    return shared;
}

void set_listening_port(std::uint16_t port) {
    advertiser().set_listening_port(port);
}

std::optional<std::string> advertised(bool fresh) {
    return advertiser().advertised(fresh);
}

std::optional<std::string> pairing_address() {
    return advertiser().pairing_address();
}

} // namespace varnel_desktop::platform::network::relay_addresses
