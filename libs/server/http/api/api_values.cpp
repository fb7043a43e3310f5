/*
 * Checks the texts, numbers and JSON values of a request and builds the checked value types from
 * them. A `from` judges a plain input and gives the value or a failure sentence; a `read` starts
 * from a JSON value, and where the type has both, it ends in the same `from` and ties the sentence
 * to that value with json::failure_at. The helpers in the unnamed namespace test shapes byte by
 * byte, and some index without a bounds check, so their callers test the length first. The only
 * lasting state is one locale object, made on first use.
 */
#include "server/http/api/api_values.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <locale.h>

namespace varnel_server::http::api {
namespace {

namespace text = varnel::text;

constexpr std::string_view timestamp_failure =
    "expected an ISO-8601 UTC timestamp, like 2026-10-15T09:30:00.000Z";
// The upper bound written here repeats max_hours, so the two have to change together.
constexpr std::string_view hours_failure = "expected a number of hours from 0 to 10000000";
constexpr double max_hours = 10'000'000;

std::string at_most(std::size_t limit, std::string_view unit) {
    return fmt::format("at most {} {}", limit, unit);
}

// The result is a view into `s`, so it must not outlive the caller's bytes. When all is blank, the
// first loop moves `begin` up to `end`, the second does not run, and the view is empty.
std::string_view trimmed(std::string_view s) {
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end) {
        std::size_t next = begin;
        if (!is_blank(text::next_scalar(s, next))) {
            break;
        }
        begin = next;
    }
    // Walk back over whole characters: a UTF-8 continuation byte never starts one.
    while (end > begin) {
        // For "a" followed by U+00A0 (bytes 61 C2 A0), `end` is 3 and `start` goes from 2 back to
        // 1, since A0 is a continuation byte. The character decoded there is blank, so `end`
        // becomes 1 and "a" is left.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t next = start;
        if (!is_blank(text::next_scalar(s, next))) {
            break;
        }
        end = start;
    }
    return s.substr(begin, end - begin);
}

// The trimmed text, refused when empty (where `may_be_empty` is false) or longer than `limit` characters.
[[nodiscard]] std::expected<std::string, std::string> checked_trimmed(std::string_view s, std::size_t limit,
                                                                      bool may_be_empty) {
    // Trimming comes first, so blanks at the ends neither count towards the limit nor save a text
    // from being empty.
    const auto kept = trimmed(s);
    if (kept.empty() && !may_be_empty) {
        return std::unexpected(std::string("must not be empty"));
    }
    if (text::scalar_count(kept) > limit) {
        return std::unexpected(at_most(limit, "characters"));
    }
    return std::string(kept);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Not std::tolower, which follows the locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The number of `count` digits at `pos`; nothing when any is not a digit.
std::optional<int> number_at(std::string_view s, std::size_t pos, std::size_t count) {
    // Reads s[pos] to s[pos + count - 1] unchecked, so the caller must know that the text is long
    // enough.
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_digit(s[i])) {
            return std::nullopt;
        }
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// Whether the first 10 bytes read DDDD-DD-DD and name a real date.
bool is_real_date(std::string_view s) {
    // The length is tested before any indexing. Bytes after the tenth are ignored, which lets
    // timestamps share this check; Day::from adds its own length test.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') {
        return false;
    }
    const auto year = number_at(s, 0, 4);
    const auto month = number_at(s, 5, 2);
    const auto day = number_at(s, 8, 2);
    if (!year || !month || !day) {
        return false;
    }
    // The calendar check knows month lengths and leap years: 2024-02-29 passes, while 2026-02-29
    // and month 13 do not.
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    return date.ok();
}

bool is_utc_timestamp(std::string_view s) {
    // 20 bytes is the shortest form, YYYY-MM-DDTHH:MM:SSZ, and the length test makes the fixed
    // offsets below valid.
    if (s.size() < 20 || !is_real_date(s) || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s.back() != 'Z') {
        return false;
    }
    const auto hour = number_at(s, 11, 2);
    const auto minute = number_at(s, 14, 2);
    const auto second = number_at(s, 17, 2);
    // A leap second written as :60 is refused, and so is 24:00:00.
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return false;
    }
    if (s.size() == 20) {
        return true;
    }
    // ".", one or more digits, "Z"
    if (s[19] != '.' || s.size() < 22) {
        return false;
    }
    // Stops before the last byte, which is already known to be Z. With .000Z the text has 24 bytes
    // and indexes 20 to 22 are tested. The number of fraction digits has no upper limit.
    for (std::size_t i = 20; i + 1 < s.size(); ++i) {
        if (!is_digit(s[i])) {
            return false;
        }
    }
    return true;
}

bool is_uuid(std::string_view s) {
    if (s.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The places follow from 8-4-4-4-12: 8, then 8+1+4 = 13, then 18 and 23. The version and
        // variant digits are not looked at.
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) {
            return false;
        }
    }
    return true;
}

// Whether the text is a decimal floating-point number as the hours are written: an optional sign, then the
// words for infinity or not-a-number (any case), or digits with an optional fraction (at least one digit in
// all) and an optional exponent.
bool is_float_literal(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
    }
    const auto lower = [&] {
        std::string out(s);
        for (char& c : out) {
            c = ascii_lower(c);
        }
        return out;
    }();
    // These words count as literals here, but Hours::from then refuses them for their value, so
    // the client reads the range message and not "invalid float literal".
    if (lower == "inf" || lower == "infinity" || lower == "nan") {
        return true;
    }
    std::size_t pos = 0;
    // Counts digits on both sides of the point, so "5." and ".5" pass and "." alone does not.
    std::size_t digits = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        ++pos, ++digits;
    }
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && is_digit(s[pos])) {
            ++pos, ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            ++pos;
        }
        const std::size_t exponent_start = pos;
        while (pos < s.size() && is_digit(s[pos])) {
            ++pos;
        }
        // An exponent mark needs a digit after it: "1e" and "1e+" are refused.
        if (pos == exponent_start) {
            return false;
        }
    }
    // Anything left over refuses the text: "1.5h" stops at position 3 of 4.
    return pos == s.size();
}

// The number a float literal names, overflowing to infinity and underflowing to zero, in every locale.
double float_value(const std::string& literal) {
    // Plain strtod takes its decimal point from the current locale, so under some locales "1.5"
    // would be read as 1. The locale is made once and kept for the life of the process.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(literal.c_str(), nullptr, c_locale);
}

// Joins the two ways a JSON text can fail: an error from read_string is passed on as it is, while
// the bare sentence from `check` is first tied to `value`.
template <class T>
[[nodiscard]] json::Read<T> checked(const json::Value& value,
                                    std::expected<T, std::string> (*check)(std::string_view)) {
    auto s = json::read_string(value);
    if (!s) {
        return std::unexpected(std::move(s.error()));
    }
    auto made = check(*s);
    if (!made) {
        return std::unexpected(json::failure_at(value, std::move(made.error())));
    }
    return std::move(*made);
}

} // namespace

// Takes a decoded character, not a byte. U+0085 and the zero-width space U+200B are not in the
// set, so trimming leaves them in place.
bool is_blank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

std::expected<Id, std::string> Id::from(std::string_view s) {
    if (!is_uuid(s)) {
        return std::unexpected(std::string("expected a UUID (8-4-4-4-12 hex digits)"));
    }
    // The letter case is kept and equality compares the texts, so two spellings of one UUID that
    // differ in case are unequal.
    return Id(std::string(s));
}
json::Read<Id> Id::read(const json::Value& value) {
    return checked<Id>(value, &Id::from);
}

std::expected<Device, std::string> Device::from(std::string_view s) {
    // Nothing is trimmed, so blanks at the ends count towards the 64.
    if (text::scalar_count(s) > 64) {
        return std::unexpected(at_most(64, "characters"));
    }
    return Device(std::string(s));
}
json::Read<Device> Device::read(const json::Value& value) {
    return checked<Device>(value, &Device::from);
}
// Made directly, without the check in `from`; a fixed name used this way has to keep to the 64
// characters itself.
Device Device::unknown() {
    return Device("unknown");
}
Device Device::desktop() {
    return Device("desktop");
}

std::expected<Place, std::string> Place::from(std::string_view s) {
    auto kept = checked_trimmed(s, 64, false);
    if (!kept) {
        return std::unexpected(std::move(kept.error()));
    }
    return Place(std::move(*kept));
}
json::Read<Place> Place::read(const json::Value& value) {
    return checked<Place>(value, &Place::from);
}

std::expected<MessageText, std::string> MessageText::from(std::string_view s) {
    auto kept = checked_trimmed(s, 20000, false);
    if (!kept) {
        return std::unexpected(std::move(kept.error()));
    }
    return MessageText(std::move(*kept));
}
json::Read<MessageText> MessageText::read(const json::Value& value) {
    return checked<MessageText>(value, &MessageText::from);
}

std::expected<Title, std::string> Title::from(std::string_view s) {
    // Allowing an empty result means that a title of blanks only is accepted and becomes the empty
    // text.
    auto kept = checked_trimmed(s, 120, true);
    if (!kept) {
        return std::unexpected(std::move(kept.error()));
    }
    return Title(std::move(*kept));
}
json::Read<Title> Title::read(const json::Value& value) {
    return checked<Title>(value, &Title::from);
}

std::expected<Timestamp, std::string> Timestamp::from(std::string_view s) {
    if (!is_utc_timestamp(s)) {
        return std::unexpected(std::string(timestamp_failure));
    }
    // Equality is by text, so the same instant written with 00Z and with 00.000Z gives two unequal
    // values.
    return Timestamp(std::string(s));
}
json::Read<Timestamp> Timestamp::read(const json::Value& value) {
    return checked<Timestamp>(value, &Timestamp::from);
}

std::expected<Day, std::string> Day::from(std::string_view s) {
    // Without the exact length, a full timestamp would pass as a day, because is_real_date looks
    // at the first 10 bytes only.
    if (s.size() != 10 || !is_real_date(s)) {
        return std::unexpected(std::string("expected a day, YYYY-MM-DD"));
    }
    return Day(std::string(s));
}

json::Read<Count> Count::read(const json::Value& value) {
    auto whole = json::read_whole_number(value, static_cast<std::uint64_t>(max_count));
    if (!whole) {
        return std::unexpected(std::move(whole.error()));
    }
    // The cast cannot overflow as long as the reader keeps to the maximum it was given, 2^53 - 1.
    return Count(static_cast<std::int64_t>(*whole));
}

std::expected<CaptureIds, std::string> CaptureIds::from(std::vector<std::string> ids) {
    // Only the number of ids is limited; an empty list, empty ids and duplicates pass.
    if (ids.size() > 1000) {
        return std::unexpected(at_most(1000, "ids"));
    }
    return CaptureIds(std::move(ids));
}

// Does not go through `checked`, which reads a single string. The limit is applied after the whole
// array was read, and its failure is tied to the array, not to one id.
json::Read<CaptureIds> CaptureIds::read(const json::Value& value) {
    auto ids = json::read_array(value, json::read_string);
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    auto made = from(std::move(*ids));
    if (!made) {
        return std::unexpected(json::failure_at(value, std::move(made.error())));
    }
    return std::move(*made);
}

std::expected<Hours, std::string> Hours::from(std::string_view s) {
    // is_float_literal would refuse an empty text too; testing it here gives it a message of its
    // own.
    if (s.empty()) {
        return std::unexpected(std::string("cannot parse float from empty string"));
    }
    if (!is_float_literal(s)) {
        return std::unexpected(std::string("invalid float literal"));
    }
    const double hours = float_value(std::string(s));
    // NaN needs its own test because it compares false with both bounds. "1e400" becomes infinity
    // and is refused, while "1e-400" becomes zero and is accepted.
    if (std::isnan(hours) || hours < 0 || hours > max_hours) {
        return std::unexpected(std::string(hours_failure));
    }
    return Hours(hours);
}

std::string Hours::since(varnel::time::Clock::time_point now) const {
    // 1.5 hours gives 5,400,000 milliseconds. The largest value, 10,000,000 hours, gives 3.6e13,
    // well within 64 bits.
    const auto milliseconds = std::chrono::milliseconds{std::llround(value_ * 3'600'000.0)};
    return varnel::time::iso(now - milliseconds);
}

std::expected<std::int64_t, std::string> sequence_number(std::string_view s) {
    const auto expected = json::whole_number_expected(static_cast<std::uint64_t>(max_count));
    const auto refused = [&](std::string found) {
        return std::unexpected(json::invalid_value(found, expected));
    };
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    const bool only_digits = !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
    // A number too large for 64 bits, such as twenty nines, fails in from_chars and is reported as
    // a string. Leading zeros are fine: "007" is 7.
    if (!only_digits || error != std::errc{} || end != s.data() + s.size()) {
        return refused("string " + text::quoted(s));
    }
    // Reached by numbers that fit 64 bits but pass the limit: 9007199254740992 is reported as an
    // integer, one above the largest allowed.
    if (value > static_cast<std::uint64_t>(max_count)) {
        return refused(fmt::format("integer `{}`", value));
    }
    return static_cast<std::int64_t>(value);
}

} // namespace varnel_server::http::api
