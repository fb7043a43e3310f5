/*
 * Parses addresses into origins and works out which account server a relay's address belongs to.
 * `origin` is the strict parse under the https and loopback tests; `server_for` cuts the host out
 * by hand instead, since a relay address may carry a port and a path. `relay_belongs_to` puts a
 * relay through both. An empty optional means the address was refused, and hosts are lowered
 * before they are compared. Nothing is kept between calls; only `account_server_of` reads the
 * environment.
 */
#include "account/addresses.hpp"

#include "prefs/prefs.hpp"

#include <boost/url/parse.hpp>
#include <cstdlib>

namespace varnel_desktop::account {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "https") {
        return 443;
    }
    if (scheme == "http") {
        return 80;
    }
    return std::nullopt;
}

// The service domain itself, or a name under it with at least one label before it.
bool in_service_domain(std::string_view host) {
    const std::string_view domain = prefs::service_domain;
    if (host == domain) {
        return true;
    }
    // The size test comes first: it keeps the index below from wrapping and rules out a bare ".D".
    // The dot test rules out a longer name that merely ends in the same letters, such as "xD".
    return host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.' && !host.starts_with('.');
}

} // namespace

std::optional<Origin> origin(std::string_view address) {
    const auto url = boost::urls::parse_absolute_uri(address);
    if (!url || url->has_userinfo() || url->has_query() || url->has_fragment() || !url->has_authority()) {
        return std::nullopt;
    }
    if (const auto path = url->encoded_path(); !path.empty() && path != "/") {
        return std::nullopt;
    }
    Origin out{
        .scheme = lower_ascii(url->scheme()), .host = lower_ascii(url->encoded_host()), .port = std::nullopt};
    if (url->has_port()) {
        if (url->port().empty()) {
            return std::nullopt;
        }
        const auto port = url->port_number();
        if (port != default_port(out.scheme)) {
            out.port = port;
        }
    }
    if (out.host.empty()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> https_host(std::string_view address) {
    auto found = origin(address);
    if (!found || found->scheme != "https" || found->port) {
        return std::nullopt;
    }
    return std::move(found->host);
}

bool is_loopback_http(std::string_view address) {
    const auto found = origin(address);
    return found && found->scheme == "http" && found->host == "127.0.0.1";
}

bool is_allowed_server(std::string_view address) {
    return https_host(address) || is_loopback_http(address);
}

std::optional<std::string> server_for(std::string_view relay_url) {
    constexpr std::string_view scheme = "https://";
    if (!relay_url.starts_with(scheme)) {
        return std::nullopt;
    }
    const auto rest_of_url = relay_url.substr(scheme.size());
    // With none of these characters the position is npos and the whole rest is the host.
    const std::string host = lower_ascii(rest_of_url.substr(0, rest_of_url.find_first_of("/?#:")));
    std::string_view rest;
    if (host.starts_with("relay.")) {
        rest = std::string_view(host).substr(6);
    } else if (const auto at = host.find(".relay."); at != std::string::npos) {
        rest = std::string_view(host).substr(at + 7);
    } else {
        return std::nullopt;
    }
    if (!in_service_domain(rest)) {
        return std::nullopt;
    }
    return std::string(scheme) + std::string(rest);
}

std::optional<std::string> account_server_of(std::string_view relay_url) {
    if (auto server = server_for(relay_url)) {
        return server;
    }
    const char* beside = std::getenv("VARNEL_ACCOUNT_URL");
    // The null test must precede the last call, which would otherwise build a string_view from a
    // null pointer.
    if (beside == nullptr || !is_loopback_http(relay_url) || !is_loopback_http(beside)) {
        return std::nullopt;
    }
    std::string_view server(beside);
    while (server.ends_with('/')) {
        server.remove_suffix(1);
    }
    return std::string(server);
}

std::optional<std::string> account_page(std::string_view server) {
    const auto host = https_host(server);
    if (!host || !in_service_domain(*host)) {
        return std::nullopt;
    }
    return "https://" + *host + "/account/";
}

std::string host_of(std::string_view address) {
    if (const auto at = address.find("://"); at != std::string_view::npos) {
        address.remove_prefix(at + 3);
    }
    return std::string(address.substr(0, address.find('/')));
}

bool relay_belongs_to(std::string_view relay_url, std::string_view server) {
    if (is_loopback_http(server)) {
        return is_loopback_http(relay_url);
    }
    const auto relay_host = https_host(relay_url);
    if (!relay_host || !https_host(server)) {
        return false;
    }
    return server_for("https://" + *relay_host) == server;
}

} // namespace varnel_desktop::account
