/*
 * Splits form text into decoded pairs and writes pairs back as text. Reading never fails: odd
 * input is kept, skipped or replaced. Separators are found before anything is decoded, so an
 * escaped '&' or '=' stays part of its key or value.
 */
#include "common/form.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"

#include <algorithm>

namespace varnel::form {
namespace {

// '+' is read as a space before the escapes are decoded, so that an escaped "%2B" stays a plus.
std::string decoded(std::string_view piece) {
    std::string spaced(piece);
    std::ranges::replace(spaced, '+', ' ');
    // UTF-8 is checked only after decoding, since one character may span several escapes, as in
    // "%C3%A9".
    return text::from_bytes_lossy(varnel::encoding::percent_decode(spaced));
}

} // namespace

std::vector<Pair> parse(std::string_view text) {
    std::vector<Pair> pairs;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const auto piece = text.substr(0, amp);
        // Without another '&' this piece was the last, and the empty view ends the loop.
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        const auto eq = piece.find('=');
        pairs.push_back(Pair{decoded(piece.substr(0, eq)),
                             eq == std::string_view::npos ? std::string{} : decoded(piece.substr(eq + 1))});
    }
    return pairs;
}

namespace {

void append_encoded(std::string& out, std::string_view text) {
    constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        // char may be signed, and a negative value would index outside the digits; 0xC3 must give
        // "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("*-._").find(c) != std::string_view::npos) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xf]);
        }
    }
}

} // namespace

std::string encode(const std::vector<Pair>& pairs) {
    std::string out;
    for (const auto& pair : pairs) {
        // Each pair writes at least its '=', so `out` is empty only before the first one.
        if (!out.empty()) {
            out.push_back('&');
        }
        append_encoded(out, pair.key);
        out.push_back('=');
        append_encoded(out, pair.value);
    }
    return out;
}

} // namespace varnel::form
