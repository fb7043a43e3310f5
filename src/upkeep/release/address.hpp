#pragma once
// The addresses of the release list and of the archives it names, read as the updater needs them: parsed
// as absolute addresses and normalised (scheme and host in lower case, percent-escapes normalised, dot
// segments of the path resolved, the scheme's default port left out, an empty path of http and https made
// "/"), and their origins compared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::release {

// Where an address leads: its scheme, its host and its port (the scheme's default when none is written).
struct Origin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;

    friend bool operator==(const Origin&, const Origin&) = default;
};

struct Address {
    std::string text; // the whole address, normalised
    std::string scheme;
    std::string host; // empty when the address has none
    std::string path; // normalised, percent-escapes of other characters kept
    bool has_credentials = false;
    bool has_query = false;
    bool has_fragment = false;
    std::optional<std::uint16_t> port; // written in the address and not the scheme's default
};

// An absolute address ("https://example.com/a.tar"); none for a relative one or for text that is no address.
std::optional<Address> parse_address(std::string_view text);

// None when the address carries a user name or a password or has no host, or when it writes no port and its
// scheme has no default one (80 for http and ws, 443 for https and wss, 21 for ftp).
std::optional<Origin> origin(const Address& address);

} // namespace varnel_desktop::upkeep::release
