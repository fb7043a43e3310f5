/*
 * Implements the UTF-8 helpers, with ICU supplying grapheme boundaries, case mappings and
 * character properties. Bytes that may be ill-formed belong in from_bytes_lossy or is_valid_utf8,
 * which share sequence_at. Trimming, quoting and the grapheme fallback decode with next_scalar,
 * which relies on its text being valid already. No state is kept between calls: the ICU objects
 * are opened and closed within the call that needs them.
 */
#include "common/text.hpp"

#include <fmt/format.h>
#include <memory>
#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace varnel::text {
namespace {

// The UTF-8 sequence at `pos`: its length when it is valid, else the length of its maximal ill-formed
// subpart (the bytes one U+FFFD stands for).
struct Sequence {
    std::size_t length;
    bool valid;
};

// Needs pos < s.size(). Only the range of the second byte depends on the lead byte, and that range
// shuts out overlong forms, surrogates and values above U+10FFFF. For ED A0 80 the second byte may
// be at most 9F, so the loop stops at i = 1 and the result is {1, false}; A0 and 80 cannot lead a
// sequence and fail one by one after it.
Sequence sequence_at(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        return {1, true};
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they reach the last branch together
    // with continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 == 0xE0) {
        // E0 A0 80 is U+0800, the first value that needs three bytes.
        len = 3, lo = 0xA0;
    } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
        len = 3;
    } else if (b0 == 0xED) {
        // ED 9F BF is U+D7FF, the last value before the surrogates.
        len = 3, hi = 0x9F;
    } else if (b0 == 0xF0) {
        // F0 90 80 80 is U+10000, the first value that needs four bytes.
        len = 4, lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        len = 4;
    } else if (b0 == 0xF4) {
        // F4 8F BF BF is U+10FFFF, the last code point.
        len = 4, hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t i = 1;
    for (; i < len && pos + i < s.size(); ++i) {
        const unsigned char b = byte(pos + i);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
            break;
        }
    }
    // At least 1 even on failure, so a caller adding it to its position moves on. E2 82 at the end
    // of the text gives {2, false}.
    return {i, i == len};
}

struct BreakIteratorDeleter {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextDeleter {
    void operator()(UText* text) const { utext_close(text); }
};

// Byte offset just past the first n grapheme clusters, or the text's size when it has at most n; `count` is
// set to the number of clusters passed.
std::size_t grapheme_end(std::string_view text, std::size_t n, std::size_t& count) {
    count = 0;
    if (text.empty() || n == 0) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, TextDeleter> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    const std::unique_ptr<UBreakIterator, BreakIteratorDeleter> breaks(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    // One check covers both opens, because ICU functions return at once when the status already
    // holds a failure.
    if (U_FAILURE(status)) {
        // Without ICU's data every scalar value stands alone, which never splits one.
        std::size_t pos = 0;
        while (pos < text.size() && count < n) {
            next_scalar(text, pos);
            ++count;
        }
        return pos;
    }
    ubrk_setUText(breaks.get(), utext.get(), &status);
    // With UTF-8 text, ICU's boundaries are byte offsets.
    std::int32_t boundary = ubrk_first(breaks.get());
    while (count < n) {
        // Held apart from `boundary`, which must stay on the last real offset when UBRK_DONE
        // arrives; that offset is then the end of the text.
        const std::int32_t next = ubrk_next(breaks.get());
        if (next == UBRK_DONE) {
            break;
        }
        boundary = next;
        ++count;
    }
    return static_cast<std::size_t>(boundary);
}

struct CaseMapDeleter {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

using Utf8CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The text unchanged when ICU cannot map it (no data, or bytes that are not UTF-8).
std::string map_case(std::string_view text, Utf8CaseMapping mapping) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language's special rules (Turkish dotless i, …).
    const std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status) || text.empty()) {
        return std::string(text);
    }
    const auto length = static_cast<int32_t>(text.size());
    // A first guess of half as much again plus four bytes: 10 bytes of text get 19. A longer
    // result takes the second run below.
    std::string out(text.size() + text.size() / 2 + 4, '\0');
    int32_t needed =
        mapping(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    // On overflow ICU still returns the full length, so the second run gets exactly that much. The
    // status must be cleared first or the call would do nothing. An exact fit leaves no room for a
    // terminator, which ICU reports as a warning that U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(needed), '\0');
        needed =
            mapping(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    }
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    // Drops the unused zero bytes after the mapped text.
    out.resize(static_cast<std::size_t>(needed));
    return out;
}

} // namespace

std::string to_lower(std::string_view text) {
    return map_case(text, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text) {
    return map_case(text, ucasemap_utf8ToUpper);
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Sequence seq = sequence_at(bytes, pos);
        if (!seq.valid) {
            return false;
        }
        pos += seq.length;
    }
    return true;
}

std::string from_bytes_lossy(std::string_view bytes) {
    std::string out;
    // Enough for valid input; a replacement takes three bytes, so a lone bad byte makes the output
    // grow past it.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Sequence seq = sequence_at(bytes, pos);
        if (seq.valid) {
            out.append(bytes.substr(pos, seq.length));
        } else {
            append_utf8(out, replacement_character);
        }
        pos += seq.length;
    }
    return out;
}

// The lead byte alone decides the length, so `pos` must stand on a lead byte with its whole
// sequence inside the text. C3 A9 gives (0x03 << 6) | 0x29, which is U+00E9.
char32_t next_scalar(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    const auto cont = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]) & 0x3F);
    };
    char32_t c = 0;
    std::size_t len = 1;
    if (b0 < 0x80) {
        c = b0;
    } else if (b0 < 0xE0) {
        c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
        len = 2;
    } else if (b0 < 0xF0) {
        c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        len = 3;
    } else {
        c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        len = 4;
    }
    pos += len;
    return c;
}

// The reverse of next_scalar: the first limit that fits gives the shortest form. U+20AC becomes E2
// 82 AC. The caller must pass a scalar value, since surrogates would be encoded like other values.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // The range ends just before U+200B, the zero width space.
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alphanumeric(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    // Alphabetic is wider than the letter categories, but leaves out decimal digits and fractions,
    // which the category test below adds.
    if (u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) != 0) {
        return true;
    }
    const auto type = u_charType(scalar);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Walks forwards and remembers the end of the last scalar that is not white space: for "x y "
// `end` becomes 1, then 3. White space alone leaves it at 0. The result is a view into the
// caller's bytes.
std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_white_space(next_scalar(text, pos))) {
            end = pos;
        }
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Decodes from a copy so that `pos` stays at the start of the first scalar to keep.
        std::size_t next = pos;
        if (!is_white_space(next_scalar(text, next))) {
            break;
        }
        pos = next;
    }
    return trim_end(text.substr(pos));
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (const char ch : text) {
        // Counts the bytes that are not continuation bytes (10xxxxxx), of which each scalar value
        // has one: C3 A9 adds 1, then 0.
        n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    }
    return n;
}

std::size_t grapheme_count(std::string_view text) {
    std::size_t count = 0;
    // A text has no more clusters than bytes, so this limit lets the walk reach the end.
    grapheme_end(text, text.size(), count);
    return count;
}

std::string_view grapheme_prefix(std::string_view text, std::size_t n) {
    std::size_t count = 0;
    return text.substr(0, grapheme_end(text, n, count));
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_scalar(text, pos);
        switch (c) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\0':
            out += "\\0";
            break;
        default:
            // Besides the control characters, the line and paragraph separators are escaped to
            // keep the result on one line.
            if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                append_utf8(out, c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace varnel::text
