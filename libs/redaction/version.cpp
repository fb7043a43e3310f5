#include "redaction/version.hpp"

#include "redaction/ascii.hpp"
#include "redaction/unicode.hpp"

#include <algorithm>

namespace varnel_redaction {

namespace {

constexpr std::size_t kept_characters = 40;

bool is_version_char(char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'.' || c == U'(' || c == U')';
}

// A word of the text as far as read: whether a dropped character lies between two kept ones.
struct Word {
    bool digit = false;
    bool kept_before = false;
    bool dropped_after_kept = false;
    bool joins = false;

    void add(char32_t c) {
        if (!is_version_char(c)) {
            dropped_after_kept = dropped_after_kept || kept_before;
            return;
        }
        joins = joins || dropped_after_kept;
        kept_before = true;
        digit = digit || (c >= U'0' && c <= U'9');
    }
    bool makes_up_a_number() const { return digit && joins; }
};

// Whether dropping characters would join the pieces of a word into a number that never was ("7A12" as "712").
bool joins_pieces(std::string_view text) {
    Word word;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::next(text, pos);
        if (!unicode::is_white_space(c)) {
            word.add(c);
            continue;
        }
        if (word.makes_up_a_number()) {
            return true;
        }
        word = {};
    }
    return word.makes_up_a_number();
}

} // namespace

std::string version(std::string_view text) {
    if (joins_pieces(text)) {
        return {};
    }
    // White space of any kind stays a space, so two numbers never run together.
    std::string kept;
    for (std::size_t pos = 0, count = 0; pos < text.size() && count < kept_characters;) {
        const char32_t c = unicode::next(text, pos);
        if (is_version_char(c) || unicode::is_white_space(c)) {
            kept.push_back(unicode::is_white_space(c) ? ' ' : static_cast<char>(c));
            ++count;
        }
    }
    std::string out;
    std::string_view rest = kept;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        if (std::any_of(word.begin(), word.end(), ascii::is_digit)) {
            out.append(out.empty() ? "" : " ").append(word);
        }
    }
    return out;
}

} // namespace varnel_redaction
