/*
 * Fetches the release list and turns it into a Release only when every check passes. latest makes
 * the request and passes the body to read_list with the same address, which decides where the
 * archive may come from. The checks run in a fixed order and the first to fail supplies the error
 * sentence, so a list with several faults reports just one.
 */
#include "upkeep/release/latest.hpp"

#include "common/json_fields.hpp"
#include "upkeep/release/address.hpp"
#include "upkeep/release/client.hpp"

#include <fmt/format.h>

namespace varnel_desktop::upkeep::release {
namespace {

namespace json = varnel::json;

constexpr std::chrono::seconds list_overall{30};
// As long as the overall limit, so one long wait may use up the whole time.
constexpr std::chrono::seconds list_per_read{30};
constexpr std::string_view unreachable = "couldn't reach the release list";
// The release archive, a signed tar file, is what the list's address must name.
constexpr std::string_view archive_ending = ".tar";
// SHA-256 gives 32 bytes, written as two digits each.
constexpr std::size_t checksum_digits = 64;

// The list as written: three required strings, in any order; other members are ignored.
struct Manifest {
    std::string version;
    std::string url;
    std::string sha256;
};

// Settles only the shape, three strings; read_list judges what they hold.
[[nodiscard]] std::optional<Manifest> read_manifest(std::string_view body) {
    const auto tree = json::parse(body);
    if (!tree) {
        return std::nullopt;
    }
    Manifest manifest;
    const json::Field fields[] = {
        {"version", json::Presence::required, json::into(manifest.version, json::read_string)},
        {"url", json::Presence::required, json::into(manifest.url, json::read_string)},
        {"sha256", json::Presence::required, json::into(manifest.sha256, json::read_string)},
    };
    if (!json::read_object(*tree, fields)) {
        return std::nullopt;
    }
    return manifest;
}

// The checksum in lower case, when it is 64 hexadecimal digits.
[[nodiscard]] std::optional<std::string> checksum(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const bool hex = lower.find_first_not_of("0123456789abcdef") == std::string::npos;
    // Both tests are needed: an empty text has no wrong digit and fails only on length, while 64
    // characters with a "g" among them fail only on the digits.
    if (lower.size() != checksum_digits || !hex) {
        return std::nullopt;
    }
    return lower;
}

} // namespace

std::expected<Release, std::string> read_list(std::string_view body, std::string_view list_address) {
    const auto manifest = read_manifest(body);
    if (!manifest) {
        return std::unexpected("the release list isn't readable");
    }
    const auto version = Version::parse(manifest->version);
    if (!version) {
        return std::unexpected("the release list names no version");
    }
    auto sha256 = checksum(manifest->sha256);
    if (!sha256) {
        return std::unexpected("the release list has no checksum");
    }
    auto url = parse_address(manifest->url);
    if (!url) {
        return std::unexpected("the release list's download isn't an address");
    }
    const auto list = parse_address(list_address);
    const auto list_origin = list ? origin(*list) : std::nullopt;
    const auto url_origin = origin(*url);
    if (!list_origin || !url_origin || *url_origin != *list_origin) {
        return std::unexpected(fmt::format("the release list sends the download somewhere other than {}",
                                           list ? list->host : std::string(list_address)));
    }
    // The ending is tested on the path alone and is case-sensitive: "/get?f=a.tar" has the path
    // "/get" and fails, and "/a.tar?x=1" is turned down for its query.
    if (!url->path.ends_with(archive_ending) || url->has_query || url->has_fragment) {
        return std::unexpected("the release list's download isn't a release archive");
    }
    return Release{.url = std::move(url->text), .sha256 = std::move(*sha256), .version = *version};
}

std::expected<Release, std::string> latest(std::string_view list_address) {
    // An address the client may not go to fails here, before any request is made.
    const auto list_client = client(list_address, list_overall, list_per_read);
    if (!list_client) {
        return std::unexpected(list_client.error());
    }
    const auto answer = list_client->fetch(list_limit);
    if (!answer) {
        return std::unexpected(failed(unreachable, answer.error()));
    }
    // Redirects are not followed, so a 302 ends here as "couldn't reach the release list (HTTP
    // 302)", as does any other status but 200.
    if (answer->status != 200) {
        return std::unexpected(failed(unreachable, answer->status));
    }
    return read_list(answer->body, list_address);
}

} // namespace varnel_desktop::upkeep::release
