/*
 * Parses an address, normalises it and splits it into the fields the updater compares, then
 * reduces it to an origin. Differently written forms of one address come out alike, so origins can
 * be compared as plain values.
 */
#include "upkeep/release/address.hpp"

#include "common/default_port.hpp"
#include "common/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace varnel_desktop::upkeep::release {

using varnel::url::default_port;

std::optional<Address> parse_address(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::nullopt;
    }
    boost::urls::url url(*parsed);
    url.normalize_scheme();
    url.normalize_authority();
    url.normalize_path();
    // A copy, because the edits to url below would invalidate a view into it.
    const std::string scheme(url.scheme());
    // A port past 65535 reads as 0; such an address leads nowhere.
    if (url.has_port() && !url.port().empty() && url.port_number() == 0 &&
        url.port().find_first_not_of('0') != boost::urls::string_view::npos) {
        return std::nullopt;
    }
    // An empty port ("host:") stands for the default one, as a written default port does.
    std::optional<std::uint16_t> port;
    // For https, ":8443" is kept, while ":443" leaves port empty and is removed from the text. A
    // scheme with no default compares unequal here, so its written port is kept.
    if (url.has_port() && !url.port().empty() && url.port_number() != default_port(scheme)) {
        port = url.port_number();
    } else if (url.has_port()) {
        url.remove_port();
    }
    if ((scheme == "http" || scheme == "https") && url.has_authority() && url.encoded_path().empty()) {
        url.set_encoded_path("/");
    }
    return Address{
        .text = std::string(url.buffer()),
        .scheme = scheme,
        .host = url.has_authority() ? varnel::text::to_lower(url.encoded_host()) : std::string(),
        .path = std::string(url.encoded_path()),
        .has_credentials = url.has_userinfo(),
        .has_query = url.has_query(),
        .has_fragment = url.has_fragment(),
        .port = port,
    };
}

std::optional<Origin> origin(const Address& address) {
    if (address.has_credentials || address.host.empty()) {
        return std::nullopt;
    }
    const auto port = address.port ? address.port : default_port(address.scheme);
    if (!port) {
        return std::nullopt;
    }
    return Origin{.scheme = address.scheme, .host = address.host, .port = *port};
}

} // namespace varnel_desktop::upkeep::release
