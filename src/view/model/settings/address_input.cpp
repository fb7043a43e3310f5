/*
 * Accepts a typed address only as an absolute http or https URL with a host, no user name or
 * password, and a port from 1 to 65535 if one is given.
 */
#include "view/model/settings/address_input.hpp"

#include <boost/url/parse.hpp>
#include <charconv>

namespace varnel_desktop::view::model::settings {

bool server_address_parses(std::string_view text) {
    const auto url = boost::urls::parse_absolute_uri(text);
    if (!url || !url->has_authority() || url->has_userinfo() || url->encoded_host().empty()) {
        return false;
    }
    if (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https) {
        return false;
    }
    // "http://host:" has an empty port, "http://host:99999" one out of range: both are still being typed.
    if (url->has_port()) {
        const std::string_view digits = url->port();
        unsigned value = 0;
        // Parsing 99999 succeeds here, so the upper bound below is what turns it down.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value == 0 ||
            value > 65535) {
            return false;
        }
    }
    return true;
}

bool relay_address_parses(std::string_view text) {
    // Emptiness is tested first, since an empty text fails the parse.
    return text.empty() || server_address_parses(text);
}

} // namespace varnel_desktop::view::model::settings
