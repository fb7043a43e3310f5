#pragma once
// Which account server belongs to a relay, and the address tests the sign-in puts every server and relay
// through. The service's relays and account servers lie in `prefs::service_domain`: a relay at relay.D or at
// x.relay.D belongs to the account server at D, D being the service domain or a name under it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::account {

// A scheme, host and port, nothing else: no user, password, query, fragment, nor a path other than "/".
struct Origin {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port; // none also when it is the scheme's default
};

std::optional<Origin> origin(std::string_view address);
// The host of an https origin without a port.
std::optional<std::string> https_host(std::string_view address);
// An http origin on exactly 127.0.0.1, any port: an account server run on this computer.
bool is_loopback_http(std::string_view address);
// An https host, or loopback http: where a sign-in may go.
bool is_allowed_server(std::string_view address);

// The account server of a relay address ("https://eu.relay.D:443/x" gives "https://D"), none outside the
// service domain or for another scheme than "https://".
std::optional<std::string> server_for(std::string_view relay_url);
// The account server a sign-in goes to for the relay the computer uses: `server_for`, or, for a relay run on
// this computer (loopback http), the account server run beside it that `VARNEL_ACCOUNT_URL` names, when that
// is loopback http too. No other relay consults the variable, so it can't send a sign-in elsewhere.
std::optional<std::string> account_server_of(std::string_view relay_url);
// "https://{host}/account/" for an account server in the service domain.
std::optional<std::string> account_page(std::string_view server);
// The host part of an address, its port kept: "https://a.b:8/x" gives "a.b:8".
std::string host_of(std::string_view address);

// Whether a relay the account server named is the server's own: both loopback http, or the relay an https
// host whose account server is exactly `server`.
bool relay_belongs_to(std::string_view relay_url, std::string_view server);

} // namespace varnel_desktop::account
