/*
 * Cuts a path down to its tail in the source tree and adds the position. kept_pieces() chooses the
 * pieces and joined() puts them together, replacing doubtful names for location() but leaving them
 * as they stand for source_path().
 */
#include "redaction/location.hpp"

#include "redaction/ascii.hpp"
#include "redaction/ellipsis.hpp"

#include <algorithm>
#include <vector>

namespace varnel_redaction {

namespace {

constexpr std::size_t location_limit = 200;

std::vector<std::string_view> kept_pieces(std::string_view file) {
    std::vector<std::string_view> pieces;
    while (!file.empty()) {
        const auto end = file.find_first_of("/\\");
        if (const auto piece = file.substr(0, end); !piece.empty()) {
            pieces.push_back(piece);
        }
        file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    }
    const auto src = std::find(pieces.rbegin(), pieces.rend(), "src");
    if (src == pieces.rend()) {
        return pieces.empty() ? pieces : std::vector{pieces.back()};
    }
    // A reverse iterator's distance to rend() is the index plus one. In
    // "/home/alice/code/app/src/view/panel.cpp" the distance is 5, so `at` is 4 and the tail
    // starts at index 3, "app".
    const auto at = static_cast<std::size_t>(pieces.rend() - src) - 1;
    return {pieces.begin() + static_cast<std::ptrdiff_t>(at == 0 ? 0 : at - 1), pieces.end()};
}

std::string joined(const std::vector<std::string_view>& pieces, bool as_components) {
    std::string out;
    for (const auto piece : pieces) {
        if (!out.empty()) {
            out.push_back('/');
        }
        out.append(as_components ? component(piece) : std::string(piece));
    }
    return out;
}

} // namespace

std::string component(std::string_view piece) {
    const bool plain = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
        return ascii::is_alnum(c) || c == '.' || c == '_' || c == '-';
    });
    return plain ? std::string(piece) : std::string(ellipsis);
}

std::string source_path(std::string_view file) {
    return joined(kept_pieces(file), false);
}

std::string location(std::string_view file, std::uint32_t line, std::uint32_t column) {
    const std::string suffix = ":" + std::to_string(line) + ":" + std::to_string(column);
    std::string path = joined(kept_pieces(file), true);
    // Two 32-bit numbers and their colons take at most 22 bytes, so `room` is at least 178 and
    // cannot wrap.
    const std::size_t room = location_limit - suffix.size();
    if (path.size() > room) {
        std::size_t start = path.size() - room;
        // The cut may fall inside a three-byte "…"; skipping its remaining bytes keeps the result
        // well-formed.
        while (start < path.size() && ascii::is_continuation(path[start])) {
            ++start;
        }
        path.erase(0, start);
    }
    return path + suffix;
}

} // namespace varnel_redaction
