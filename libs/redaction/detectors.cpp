/*
 * Tells whether a text holds something shaped like an email address, an IP address or a random
 * key. The scans go forwards with a few counters: a character that cannot belong to the candidate
 * ends the run, the run is judged, and the counters start again. The end of the text ends a run as
 * well, so each scan judges once more there. A hit speaks only of the form, not of whether the
 * address or key exists.
 */
#include "redaction/detectors.hpp"

#include "redaction/ascii.hpp"
#include "redaction/unicode.hpp"

#include <cstddef>

namespace varnel_redaction {

namespace {

constexpr std::string_view token_breaks = "\"'(),;<>[]`{}";

constexpr std::size_t ipv4_parts = 4;
constexpr std::size_t ipv4_part_digits = 3;
constexpr unsigned ipv4_part_max = 255;

constexpr std::size_t ipv6_part_digits = 4;
// Three groups suffice with "::", six without it. A clock time such as 12:30:45 therefore does not
// count, while six pairs such as 00:11:22:33:44:55 do.
constexpr std::size_t ipv6_parts_compressed = 3;
constexpr std::size_t ipv6_parts_full = 6;

// The minimum of digits and letters keeps long words and plain numbers from counting as keys.
constexpr std::size_t key_run_length = 24;
constexpr std::size_t key_run_digits = 2;
constexpr std::size_t hex_run_length = 32;
constexpr std::size_t hex_run_digits = 4;
constexpr std::size_t hex_run_letters = 4;

struct EmailToken {
    std::size_t length = 0;
    bool at_seen = false;
    bool at_first = false;
    bool dot_after_at = false;
    bool more_after_dot = false;

    void add(char32_t c) {
        if (c == U'@' && !at_seen) {
            at_seen = true;
            at_first = length == 0;
        } else if (at_seen && c == U'.') {
            // Another dot lands here again and is not taken as the character after a dot, so
            // "a@b.." stays no address.
            dot_after_at = true;
        } else if (dot_after_at) {
            more_after_dot = true;
        }
        ++length;
    }
    bool is_address() const { return at_seen && !at_first && more_after_dot; }
};

// Consecutive good parts of the current run of digits and dots.
struct Ipv4Run {
    std::size_t good_parts = 0;
    std::size_t digits = 0;
    unsigned value = 0;

    void digit(char c) {
        // Only three digits enter `value`, so a long number cannot overflow it; the count goes on
        // and makes end_part refuse the part.
        if (++digits <= ipv4_part_digits) {
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
    }
    // Ends the current part; true once four good parts follow each other.
    bool end_part() {
        const bool good = digits >= 1 && digits <= ipv4_part_digits && value <= ipv4_part_max;
        // A bad or empty part resets the count, but later parts may still succeed: 999.1.2.3.4 is
        // found through its last four.
        good_parts = good ? good_parts + 1 : 0;
        digits = 0;
        value = 0;
        return good_parts >= ipv4_parts;
    }
};

struct Ipv6Run {
    std::size_t parts = 0;
    std::size_t part_length = 0;
    bool part_too_long = false;
    bool has_digit = false;
    bool double_colon = false;
    bool after_colon = false;

    void hex(char c) {
        ++part_length;
        // Spoils the whole run, not just this group, until the run is reset.
        part_too_long = part_too_long || part_length > ipv6_part_digits;
        has_digit = has_digit || ascii::is_digit(c);
        after_colon = false;
    }
    void colon() {
        end_part();
        // `after_colon` is still set only if no hex digit came since the last colon. "2001:db8::1"
        // thus has three parts and a double colon and passes; "fe80::1" has two parts and does
        // not.
        double_colon = double_colon || after_colon;
        after_colon = true;
    }
    void end_part() {
        parts += part_length > 0 ? 1 : 0;
        part_length = 0;
    }
    bool is_address() {
        end_part();
        // Asking for a digit keeps out groups made only of the letters a to f.
        return !part_too_long && has_digit &&
               parts >= (double_colon ? ipv6_parts_compressed : ipv6_parts_full);
    }
};

bool is_key_char(char c) {
    return ascii::is_alnum(c) || c == '+' || c == '/' || c == '_' || c == '-';
}

bool has_key_run(std::string_view text) {
    std::size_t length = 0, upper = 0, lower = 0, digits = 0;
    // Goes one step past the end so that a run reaching the end is judged by the same code; the
    // bounds test must come before the read.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && is_key_char(text[i])) {
            ++length;
            upper += ascii::is_upper(text[i]) ? 1 : 0;
            lower += ascii::is_lower(text[i]) ? 1 : 0;
            digits += ascii::is_digit(text[i]) ? 1 : 0;
            continue;
        }
        if (length >= key_run_length && upper >= 1 && lower >= 1 && digits >= key_run_digits) {
            return true;
        }
        length = upper = lower = digits = 0;
    }
    return false;
}

bool has_hex_run(std::string_view text) {
    std::size_t length = 0, digits = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && ascii::is_hex(text[i])) {
            ++length;
            digits += ascii::is_digit(text[i]) ? 1 : 0;
            continue;
        }
        if (length >= hex_run_length && digits >= hex_run_digits && length - digits >= hex_run_letters) {
            return true;
        }
        length = digits = 0;
    }
    return false;
}

} // namespace

bool has_email_address(std::string_view text) {
    EmailToken token;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::next(text, pos);
        // The ASCII test must precede the narrowing cast, or U+0128 would be cut to 0x28 and break
        // the token like '('.
        const bool breaks = unicode::is_white_space(c) ||
                            (c < 0x80 && token_breaks.find(static_cast<char>(c)) != std::string_view::npos);
        if (!breaks) {
            token.add(c);
            continue;
        }
        if (token.is_address()) {
            return true;
        }
        token = {};
    }
    return token.is_address();
}

bool has_ipv4(std::string_view text) {
    Ipv4Run run;
    for (const char c : text) {
        if (ascii::is_digit(c)) {
            run.digit(c);
        } else if (run.end_part()) {
            return true;
        } else if (c != '.') {
            // A dot keeps the good parts so far; other characters start again, so "1.2 3.4" is no
            // address.
            run = {};
        }
    }
    return run.end_part();
}

bool has_ipv6(std::string_view text) {
    Ipv6Run run;
    // A colon does not judge the run; that waits for the first character that is neither a hex
    // digit nor a colon.
    for (const char c : text) {
        if (ascii::is_hex(c)) {
            run.hex(c);
        } else if (c == ':') {
            run.colon();
        } else if (run.is_address()) {
            return true;
        } else {
            run = {};
        }
    }
    return run.is_address();
}

bool has_random_run(std::string_view text) {
    // A hex digest in lower case has no capital and fails the key test, so the hex test has to
    // look for it separately.
    return has_key_run(text) || has_hex_run(text);
}

} // namespace varnel_redaction
