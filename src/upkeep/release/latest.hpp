#pragma once
// The release list: a small JSON object at the maker's download endpoint naming the newest release for
// Linux, {"version": "1.4.2-57", "url": "https://…/Varnel-1.4.2-57.tar", "sha256": "…"}. The updater reads it
// at every check and again before every install; a list that fails any check below names no release.
//
//     auto release = release::latest(channel.release_list);
//     if (!release) return publish_failed(release.error()); // "the release list has no checksum"

#include "upkeep/release/version.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::upkeep::release {

// The most of the list's answer that is read; a longer one is refused unread.
inline constexpr std::size_t list_limit = 16 * 1024;

struct Release {
    std::string url;    // the archive's address, normalised
    std::string sha256; // the archive's checksum, 64 lower-case hexadecimal digits
    Version version;
};

// Fetches the list at `list_address` (30 s in all, 30 s for each wait for data) and checks it; the error is
// the sentence for the user, e.g. "couldn't reach the release list (HTTP 404)".
[[nodiscard]] std::expected<Release, std::string> latest(std::string_view list_address);

// Checks the body of a list fetched from `list_address`, which names the origin the archive must share.
[[nodiscard]] std::expected<Release, std::string> read_list(std::string_view body,
                                                            std::string_view list_address);

} // namespace varnel_desktop::upkeep::release
