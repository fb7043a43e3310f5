/*
 * Turns address text into a Url with one normal spelling, so that addresses can be compared as
 * text or by origin. parse_url and resolve_url both clean their input, let Boost.URL parse it and
 * pass the result to from_view, which does the normalising and refuses what it cannot represent.
 * Url::text is the way back, and resolve_url relies on it to hand its base to the parser again.
 */
#include "server/handoff/mcp/url.hpp"

#include "common/default_port.hpp"
#include "common/encoding.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>

namespace varnel_server::handoff::mcp {
namespace {

namespace urls = boost::urls;

using varnel::url::default_port;

// Special schemes are those with a known default port, plus file. They get "/" for an empty path
// and "//" in the text even without a host; except for file, they must also have a host.
bool is_special(std::string_view scheme) {
    return default_port(scheme).has_value() || scheme == "file";
}

// As a browser does before parsing: no C0 control or space at either end, no tab or line break inside.
std::string cleaned(std::string_view text) {
    const auto control_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && control_or_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && control_or_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string out;
    std::ranges::copy_if(text, std::back_inserter(out),
                         [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
    return out;
}

bool ends_in_number(std::string_view host) {
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    const auto dot = host.rfind('.');
    const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    return !last.empty() && std::isdigit(static_cast<unsigned char>(last.front())) != 0;
}

// An empty string means the address has no host, which some schemes allow; none means the host is
// refused.
std::optional<std::string> host_of(const urls::url_view& url) {
    switch (url.host_type()) {
    case urls::host_type::none:
        return std::string();
    case urls::host_type::ipv4:
        return url.host_ipv4_address().to_string();
    case urls::host_type::ipv6:
        return "[" + url.host_ipv6_address().to_string() + "]";
    case urls::host_type::ipvfuture:
        return std::nullopt;
    case urls::host_type::name:
        break;
    }
    // Decoding comes before the character check, so an escaped delimiter is caught: "a%2Fb"
    // becomes "a/b" and is refused, while "%41.test" ends up as "a.test".
    std::string name = varnel::encoding::percent_decode(url.encoded_host());
    const bool plain = std::ranges::all_of(name, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7f && std::string_view("#%/:<>?@[\\]^|").find(c) == std::string_view::npos;
    });
    if (!plain || ends_in_number(name)) {
        return std::nullopt;
    }
    std::ranges::transform(name, name.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

std::optional<Url> from_view(const urls::url_view& view) {
    // Resolving an absolute address against itself removes its dot segments and nothing else.
    urls::url resolved;
    if (!urls::resolve(view, view, resolved)) {
        return std::nullopt;
    }
    Url url;
    url.scheme = resolved.scheme();
    std::ranges::transform(url.scheme, url.scheme.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
    // "http:/path" has no authority and is refused here, while a file address may go without one.
    if (is_special(url.scheme) && url.scheme != "file" && !resolved.has_authority()) {
        return std::nullopt;
    }
    auto host = host_of(resolved);
    if (!host || (is_special(url.scheme) && url.scheme != "file" && host->empty())) {
        return std::nullopt;
    }
    url.host = std::move(*host);
    if (resolved.has_userinfo() &&
        !(resolved.encoded_user().empty() && resolved.encoded_password().empty())) {
        url.userinfo = resolved.encoded_userinfo();
    }
    if (resolved.has_port() && !resolved.port().empty()) {
        unsigned long number = 0;
        for (const char digit : resolved.port()) {
            number = number * 10 + static_cast<unsigned long>(digit - '0');
            // Checked after each digit, so the number cannot overflow however long the port is:
            // "65536" fails at its fifth digit.
            if (number > 65535) {
                return std::nullopt;
            }
        }
        // A scheme without a default port compares unequal to any number, so its port is kept. For
        // https, 443 is dropped and 8443 stays.
        if (number != default_port(url.scheme)) {
            url.port = static_cast<std::uint16_t>(number);
        }
    }
    url.path = resolved.encoded_path();
    if (url.path.empty() && is_special(url.scheme)) {
        url.path = "/";
    }
    if (resolved.has_query()) {
        url.query = std::string(resolved.encoded_query());
    }
    if (resolved.has_fragment()) {
        url.fragment = std::string(resolved.encoded_fragment());
    }
    return url;
}

} // namespace

std::string Url::text() const {
    std::string out = scheme + ":";
    // Without a host, a non-special scheme is written as scheme, colon and path, with no "//".
    if (!host.empty() || is_special(scheme)) {
        out += "//";
        if (!userinfo.empty()) {
            out += userinfo + "@";
        }
        out += host;
        if (port) {
            out += ":" + std::to_string(*port);
        }
    }
    out += path;
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

std::uint16_t Url::effective_port() const {
    return port ? *port : default_port(scheme).value_or(0);
}

bool Url::same_origin(const Url& other) const {
    return scheme == other.scheme && host == other.host && effective_port() == other.effective_port();
}

std::optional<Url> parse_url(std::string_view text) {
    // The parsed view refers to this string's characters, so the string has to outlive it.
    const std::string input = cleaned(text);
    const auto view = urls::parse_uri(input);
    if (!view) {
        return std::nullopt;
    }
    return from_view(*view);
}

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
    const std::string input = cleaned(reference);
    const auto ref = urls::parse_uri_reference(input);
    const std::string base_text = base.text();
    const auto base_view = urls::parse_uri(base_text);
    if (!ref || !base_view) {
        return std::nullopt;
    }
    urls::url resolved;
    if (!urls::resolve(*base_view, *ref, resolved)) {
        return std::nullopt;
    }
    return from_view(resolved);
}

} // namespace varnel_server::handoff::mcp
