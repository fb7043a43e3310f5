/*
 * Decides from the text alone whether a link may be opened. link_allowed first refuses what does
 * not parse as a URI with a scheme, an authority and a host, then checks how the path begins. The
 * scheme comes last, and loopback is asked only for http.
 */
#include "view/model/thread/link_policy.hpp"

#include "common/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace varnel_desktop::view::model::thread {

namespace {

bool loopback(const boost::urls::url_view& url) {
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
        return url.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
        return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
        // The name is compared still percent-encoded and is never looked up, so another name for
        // this computer is refused.
        const std::string host = varnel::text::to_lower(std::string(url.encoded_host()));
        return host == "localhost" || host == "localhost.";
    }
    default:
        return false;
    }
}

} // namespace

bool link_allowed(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
        return false;
    }
    // After the authority comes "/" or nothing: Boost 1.81 reads "http://127.0.0.1.example.com/" as the host
    // 127.0.0.1 followed by the path ".example.com/", which a browser would not.
    const auto path = parsed->encoded_path();
    if (!path.empty() && path.front() != '/') {
        return false;
    }
    // Schemes ignore case, so HTTPS has to pass like https.
    const std::string scheme = varnel::text::to_lower(std::string(parsed->scheme()));
    if (scheme == "https") {
        return true;
    }
    return scheme == "http" && loopback(*parsed);
}

} // namespace varnel_desktop::view::model::thread
