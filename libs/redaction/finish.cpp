#include "redaction/finish.hpp"

#include "redaction/ascii.hpp"
#include "redaction/credential_prefixes.hpp"
#include "redaction/detectors.hpp"
#include "redaction/ellipsis.hpp"
#include "redaction/lower_cased.hpp"
#include "redaction/unicode.hpp"

#include <array>
#include <optional>

namespace varnel_redaction {

namespace {

constexpr std::size_t short_value_bytes = 5;

// In lower case. Other accounts' homes, the phone's and the system's private folders, and the Linux places
// that hold one user's files: a field naming any of them is dropped whole, while a path inside the user's own
// home has already lost its home part to the known values.
constexpr std::array<std::string_view, 9> markers = {
    "bearer ", "://", "/users/", "/home/", "/var/mobile/", "/private/var/", "/root/", "/run/user/", "/tmp/",
};

bool is_short(std::string_view value) {
    return value.size() <= short_value_bytes && value.find('/') == std::string_view::npos &&
           value.find(' ') == std::string_view::npos;
}

bool is_whole_word(std::string_view text, std::size_t begin, std::size_t end) {
    return (begin == 0 || !ascii::is_alnum(text[begin - 1])) &&
           (end == text.size() || !ascii::is_alnum(text[end]));
}

// `text` with "…" for every occurrence of `needle` in `haystack`, a stand-in of `text` whose offsets
// `to_text` maps back; an occurrence that does not begin and end between two characters of `text` is left.
template <class ToText>
std::string replace_occurrences(const std::string& text, std::string_view haystack, std::string_view needle,
                                bool whole_words_only, const ToText& to_text) {
    if (needle.empty()) {
        return text;
    }
    std::string out;
    std::size_t copied = 0;
    std::size_t from = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, from)) {
        const std::size_t end = at + needle.size();
        const std::optional<std::size_t> begin_in_text = to_text(at);
        const std::optional<std::size_t> end_in_text = to_text(end);
        if ((whole_words_only && !is_whole_word(haystack, at, end)) || !begin_in_text || !end_in_text) {
            // An occurrence left in place may overlap one that counts ("xjo-jo-jo" holds "jo-jo" as a word).
            from = at + 1;
            continue;
        }
        out.append(text, copied, *begin_in_text - copied);
        out.append(ellipsis);
        copied = *end_in_text;
        from = end;
    }
    if (out.empty()) {
        return text;
    }
    out.append(text, copied);
    return out;
}

std::string hide(const std::string& text, const std::string& value) {
    const bool whole_words_only = is_short(value);
    const LowerCased lowered(text);
    const std::string key = LowerCased(value).text();
    const std::string hidden =
        replace_occurrences(text, lowered.text(), key, whole_words_only,
                            [&](std::size_t offset) { return lowered.original_offset(offset); });
    // The lower case of a whole text can differ from that of a piece of it (a final sigma), so an exact
    // occurrence may have escaped the caseless search.
    return replace_occurrences(hidden, hidden, value, whole_words_only,
                               [](std::size_t offset) { return std::optional(offset); });
}

bool must_drop(std::string_view field) {
    const std::string lower = ascii::lower(field);
    const auto holds = [&](std::string_view mark) { return lower.find(mark) != std::string::npos; };
    for (const auto mark : credential_prefixes) {
        if (holds(mark)) {
            return true;
        }
    }
    for (const auto mark : markers) {
        if (holds(mark)) {
            return true;
        }
    }
    return field.starts_with("~/") || has_email_address(field) || has_ipv4(field) || has_ipv6(field) ||
           has_random_run(field);
}

} // namespace

std::string finish(std::string_view text, const Known& known) {
    std::string field = unicode::valid(text);
    for (const auto& value : known.values()) {
        field = hide(field, value);
    }
    if (must_drop(field)) {
        return std::string(ellipsis);
    }
    return field;
}

} // namespace varnel_redaction
