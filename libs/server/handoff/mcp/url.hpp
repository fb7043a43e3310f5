#pragma once
// Addresses of a T3 server read the way a browser reads them: an absolute address parsed, its scheme and host
// in lower case, the scheme's default port left out, dot segments of the path resolved, an empty path of http
// and https made "/", and a user name and password that are both empty dropped. The serialised text is what
// every comparison uses. Hosts are ASCII names, dotted IPv4 addresses or bracketed IPv6 addresses; a name
// that ends in a number but is no dotted IPv4 address is refused rather than guessed at.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::mcp {

struct Url {
    std::string scheme;   // lower case
    std::string userinfo; // as written, empty when there is none
    std::string host;     // lower-case name, dotted IPv4 address, or "[v6]"; empty when there is none
    std::optional<std::uint16_t> port; // only when written and not the scheme's default
    std::string path;                  // percent-escapes as written
    std::optional<std::string> query;  // without its "?"; present even when empty
    std::optional<std::string> fragment;

    std::string text() const;
    // The port, the scheme's default filled in (0 when it has none).
    std::uint16_t effective_port() const;
    // Scheme, host and port alike, default ports filled in.
    bool same_origin(const Url& other) const;

    friend bool operator==(const Url&, const Url&) = default;
};

// None for text that is no absolute address.
std::optional<Url> parse_url(std::string_view text);
// The reference resolved against the base: an absolute address as it is, a path in place of the base's path.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

} // namespace varnel_server::handoff::mcp
