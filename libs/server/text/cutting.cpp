/*
 * Shortens and tidies UTF-8 text without keeping any state. first_sentence, prefix and one_line
 * step through it with next_scalar, which moves the byte position past one character at a time.
 * Results of type string_view point into the caller's text and must not outlive it, while one_line
 * and ellipsize build new strings.
 */
#include "server/text/cutting.hpp"

#include "common/text.hpp"

namespace varnel_server::text {

using varnel::text::is_white_space;
using varnel::text::next_scalar;

std::optional<std::string_view> first_sentence(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_scalar(text, pos);
        if (c != U'.' && c != U'!' && c != U'?') {
            continue;
        }
        if (pos == text.size()) {
            return text;
        }
        // Looks ahead on a copy, so the scan resumes right after the mark: "3.5 km. Then" passes
        // the first dot and yields "3.5 km."
        std::size_t next = pos;
        if (is_white_space(next_scalar(text, next))) {
            return text.substr(0, pos);
        }
    }
    return std::nullopt;
}

std::string_view prefix(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < text.size(); ++count) {
        next_scalar(text, pos);
    }
    return text.substr(0, pos);
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (is_white_space(next_scalar(text, pos))) {
            // The blank is written only once another character follows, which drops trailing white
            // space; an empty `out` drops leading white space.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out.push_back(' ');
            pending_blank = false;
        }
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string ellipsize(std::string_view text, std::size_t m) {
    if (varnel::text::scalar_count(text) <= m) {
        return std::string(text);
    }
    // With m == 0 the unsigned m - 1 would wrap round and keep the whole text. "hello world" with
    // m = 7 is cut to "hello ", then trimmed before the ellipsis.
    std::string out(varnel::text::trim_end(prefix(text, m == 0 ? 0 : m - 1)));
    out += "\u2026";
    return out;
}

std::string_view first_line(std::string_view text) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) {
        return text;
    }
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

} // namespace varnel_server::text
