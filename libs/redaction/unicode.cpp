/*
 * Decodes UTF-8 one character at a time through read(), the one place that calls ICU's decoder.
 * The loops here share a byte position that read() moves past each character or ill-formed
 * sequence, so they end on any input and do not cut a well-formed character in two. The trimming
 * and prefix functions return views into the caller's text, which must outlive them.
 */
#include "redaction/unicode.hpp"

#include <cstdint>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace varnel_redaction::unicode {

namespace {

constexpr std::string_view replacement = "\uFFFD";

// The character at `pos` and whether its bytes were well-formed.
struct Read {
    char32_t c;
    bool well_formed;
};

Read read(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    UChar32 c = 0;
    // `pos` must be below the text's size on entry, which the loops here check first. ICU advances
    // it even over ill-formed bytes and reports those as a negative value.
    U8_NEXT(bytes, pos, text.size(), c);
    if (c < 0) {
        return {U'\uFFFD', false};
    }
    return {static_cast<char32_t>(c), true};
}

} // namespace

std::string valid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        if (read(bytes, pos).well_formed) {
            out.append(bytes.substr(start, pos - start));
        } else {
            // One bad byte can grow to the three bytes of U+FFFD, so the result may be longer than
            // the reserved size.
            out.append(replacement);
        }
    }
    return out;
}

char32_t next(std::string_view text, std::size_t& pos) {
    return read(text, pos).c;
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_white_space(next(text, pos))) {
            // Remembers the position behind the last character that is not white space: "a b "
            // gives 3, so the inner space stays and the last one goes.
            end = pos;
        }
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t after = start;
        if (!is_white_space(next(text, after))) {
            break;
        }
        start = after;
    }
    return trim_end(text.substr(start));
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        next(text, pos);
    }
    return count;
}

std::string_view char_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        next(text, pos);
    }
    return text.substr(0, pos);
}

} // namespace varnel_redaction::unicode
