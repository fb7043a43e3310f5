/*
 * Judges a link in stages: the URL is parsed, its scheme and authority are compared, then its path
 * is split and the two id segments are decoded and examined. The path is split while still
 * encoded, so an encoded slash stays inside its segment and is refused there instead of shifting
 * the parts. Nothing is kept between calls, and a refusal gives no reason.
 */
#include "view/model/handoff/thread_link.hpp"

#include "common/encoding.hpp"

#include <boost/url/parse.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::handoff {
namespace {

// Counted before decoding, so `%41` uses three.
constexpr std::size_t longest_segment = 600;

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool plain_segment(std::string_view segment) {
    if (segment.empty() || segment.size() > longest_segment) {
        return false;
    }
    std::string decoded;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const char c = segment[i];
        if (unreserved(c)) {
            decoded.push_back(c);
            continue;
        }
        // Both digits must exist: `%4` at the end is refused, since 0 + 2 reaches its size of 2.
        if (c != '%' || i + 2 >= segment.size()) {
            return false;
        }
        const int high = varnel::encoding::hex_digit(segment[i + 1]);
        const int low = varnel::encoding::hex_digit(segment[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Tested on the decoded text, so `%2e%2E` is refused like `..`.
    if (decoded == "." || decoded == "..") {
        return false;
    }
    for (const char c : decoded) {
        // Without the cast, bytes from 128 up could be negative and fail the control-character
        // test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127 || c == '/' || c == '\\') {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // `/threads/a/b` gives an empty part, `threads`, `a` and `b`; a trailing slash would add a
        // fifth, empty part.
        parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

} // namespace

bool safe_thread_url(std::string_view url) {
    if (url.find('#') != std::string_view::npos) {
        return false;
    }
    const auto parsed = boost::urls::parse_uri(url);
    // The authority is compared whole and as written, so a port or user information makes it
    // differ.
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || !parsed->has_authority() ||
        parsed->encoded_authority() != t3_web_host || parsed->has_query()) {
        return false;
    }
    const auto parts = split_path(parsed->encoded_path());
    return parts.size() == 4 && parts[0].empty() && parts[1] == "threads" && plain_segment(parts[2]) &&
           plain_segment(parts[3]);
}

} // namespace varnel_desktop::view::model::handoff
