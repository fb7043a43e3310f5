/*
 * Reduces a free-form message to listed words, small numbers and plain punctuation. Summarizer
 * walks the text once from left to right: the byte at `pos_` picks one of four handlers, which
 * moves `pos_` past what it took and decides what reaches `out_`. Whatever is not recognised is
 * dropped, and elide() lets neighbouring drops share one mark. An instance serves a single run().
 */
#include "redaction/summary.hpp"

#include "redaction/ascii.hpp"
#include "redaction/collapse.hpp"
#include "redaction/ellipsis.hpp"
#include "redaction/summary_words.hpp"
#include "redaction/unicode.hpp"

#include <algorithm>

namespace varnel_redaction {

namespace {

// Bounds the work on a huge message; the length of the result has its own limit.
constexpr std::size_t read_characters = 4000;
constexpr std::size_t summary_limit = 300;
constexpr std::size_t whole_number_length = 5;
constexpr std::size_t decimal_length = 8;
constexpr std::string_view kept_punctuation = "`{}()[]<>:;,.=!&|*+-/#?'%";
constexpr std::string_view between_numbers = " (),-;";

class Summarizer {
public:
    explicit Summarizer(std::string_view text) : text_(text) {}

    std::string run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                skip_quoted();
            } else if (ascii::is_letter(c) || c == '_') {
                word();
            } else if (ascii::is_digit(c)) {
                number();
            } else {
                other();
            }
        }
        return collapse(unicode::trim(out_), summary_limit);
    }

private:
    // A quoted text runs to its closing quote, a backslash taking the next character in; all of it goes.
    void skip_quoted() {
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            pos_ += text_[pos_] == '\\' ? 2 : 1;
        }
        // A backslash as the last character moves `pos_` one past the end, and an unclosed quote
        // leaves it at the end; the clamp covers both. An unclosed quote thus drops the rest of
        // the message.
        pos_ = std::min(pos_ + 1, text_.size());
        elide(out_);
    }

    void word() {
        const std::size_t start = pos_;
        // Digits and underscores belong to the word, so "user42" is looked up as a whole and its
        // digits never reach number().
        while (pos_ < text_.size() && (ascii::is_alnum(text_[pos_]) || text_[pos_] == '_')) {
            ++pos_;
        }
        const std::string_view found = text_.substr(start, pos_ - start);
        if (is_summary_word(found)) {
            out_.append(found);
        } else {
            elide(out_);
        }
    }

    // Numbers that follow each other (a date, a range, a list) all go; a lone small count or short decimal
    // stays.
    void number() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (ascii::is_digit(text_[pos_]) || text_[pos_] == '.')) {
            ++pos_;
        }
        std::string_view found = text_.substr(start, pos_ - start);
        const bool sentence_dot = found.ends_with('.');
        if (sentence_dot) {
            found.remove_suffix(1);
        }
        const bool followed = followed_by_number();
        const auto dots = std::count(found.begin(), found.end(), '.');
        // "12345" and "1234.567" are small; "123456" and "1.2.3" are not.
        const bool small = (dots == 0 && found.size() <= whole_number_length) ||
                           (dots == 1 && found.size() <= decimal_length);
        if (small && !followed && !previous_followed_) {
            out_.append(found);
        } else {
            elide(out_);
        }
        if (sentence_dot) {
            out_.push_back('.');
        }
        // The last number of a list has none after it and goes only because of this flag: in "1,
        // 2, 3" the first two see a digit ahead, and 3 is dropped because 2 was followed.
        previous_followed_ = followed;
    }

    // Looks ahead without moving `pos_`. A letter stops the search, so the numbers in "3 of 10" do
    // not count as following each other.
    bool followed_by_number() const {
        std::size_t at = pos_;
        while (at < text_.size() && between_numbers.find(text_[at]) != std::string_view::npos) {
            ++at;
        }
        return at < text_.size() && ascii::is_digit(text_[at]);
    }

    void other() {
        const char byte = text_[pos_];
        const char32_t c = unicode::next(text_, pos_);
        if (unicode::is_white_space(c)) {
            // Line breaks and runs of white space become one space, and none is put at the start.
            if (!out_.empty() && !out_.ends_with(' ')) {
                out_.push_back(' ');
            }
        } else if (c < 0x80 && kept_punctuation.find(byte) != std::string_view::npos) {
            out_.push_back(byte);
        } else {
            elide(out_);
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string out_;
    bool previous_followed_ = false;
};

} // namespace

std::string summary(std::string_view message) {
    return Summarizer(unicode::char_prefix(message, read_characters)).run();
}

} // namespace varnel_redaction
