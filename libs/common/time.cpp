/*
 * Converts between clock instants and UTC text. The parser reads left to right through one
 * position, which digits_at and expect move only on success, then checks the ranges and subtracts
 * the offset. The writers go the other way, splitting the instant into whole seconds for
 * utc_fields and, in iso, the milliseconds left over.
 */
#include "common/time.hpp"

#include <ctime>
#include <fmt/format.h>

namespace varnel::time {
namespace {

std::tm utc_fields(std::time_t seconds) {
    std::tm fields{};
    // Fills the caller's struct instead of the static buffer gmtime shares, so concurrent calls do
    // not overwrite each other.
    gmtime_r(&seconds, &fields);
    return fields;
}

// The decimal number in text[pos, pos + digits), advancing pos; nothing unless all are digits.
std::optional<int> digits_at(std::string_view text, std::size_t& pos, std::size_t digits) {
    // Checked before any read, so a text that ends early gives nothing.
    if (pos + digits > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return value;
}

// Takes one character if it is among `choices`. A miss leaves `pos` alone, which lets the parser
// test for an optional '.' or 'Z' and carry on.
bool expect(std::string_view text, std::size_t& pos, std::string_view choices) {
    if (pos < text.size() && choices.find(text[pos]) != std::string_view::npos) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

std::optional<Clock::time_point> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    const auto year = digits_at(text, pos, 4);
    if (!year || !expect(text, pos, "-")) {
        return std::nullopt;
    }
    const auto month = digits_at(text, pos, 2);
    if (!month || !expect(text, pos, "-")) {
        return std::nullopt;
    }
    const auto mday = digits_at(text, pos, 2);
    if (!mday || !expect(text, pos, "Tt ")) {
        return std::nullopt;
    }
    const auto hour = digits_at(text, pos, 2);
    if (!hour || !expect(text, pos, ":")) {
        return std::nullopt;
    }
    const auto minute = digits_at(text, pos, 2);
    if (!minute || !expect(text, pos, ":")) {
        return std::nullopt;
    }
    const auto second = digits_at(text, pos, 2);
    if (!second) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*mday)}};
    // year_month_day keeps an impossible date such as 30 February as it is, and ok() refuses it.
    // Second 60 is let through for leap seconds; as the parts are simply added, 23:59:60 becomes
    // midnight of the next day.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    nanoseconds fraction{0};
    if (expect(text, pos, ".")) {
        const std::size_t first = pos;
        // The first fraction digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and
        // 50,000,000. After nine digits the scale is 0: further digits are read but add nothing.
        std::int64_t scale = 100'000'000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += nanoseconds{(text[pos] - '0') * scale};
            scale /= 10;
            ++pos;
        }
        if (pos == first) {
            return std::nullopt;
        }
    }
    minutes offset{0};
    if (!expect(text, pos, "Zz")) {
        if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) {
            return std::nullopt;
        }
        const bool west = text[pos] == '-';
        ++pos;
        const auto offset_hours = digits_at(text, pos, 2);
        if (!offset_hours || !expect(text, pos, ":")) {
            return std::nullopt;
        }
        const auto offset_minutes = digits_at(text, pos, 2);
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
            return std::nullopt;
        }
        offset = hours{*offset_hours} + minutes{*offset_minutes};
        // The sign covers hours and minutes together: -05:30 is minus 330 minutes.
        if (west) {
            offset = -offset;
        }
    }
    // Anything left over, even one space, refuses the whole text.
    if (pos != text.size()) {
        return std::nullopt;
    }
    // Still the local time of the text; the offset comes off afterwards, so 14:30+02:30 gives
    // 12:00 UTC.
    const auto local = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second} + fraction;
    return time_point_cast<Clock::duration>(local - offset);
}

std::string iso(Clock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    // Rounds down, not towards zero, so that `millis` stays within 0 to 999 before 1970 too: -1 ms
    // splits into second -1 and 999 ms.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto millis = (since_epoch - seconds).count();
    const std::tm f = utc_fields(static_cast<std::time_t>(seconds.count()));
    // tm counts years from 1900 and months from 0.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", f.tm_year + 1900, f.tm_mon + 1,
                       f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, millis);
}

std::string now_iso() {
    return iso(Clock::now());
}

std::string day(Clock::time_point when) {
    // Rounding down keeps an instant just before 1970 on 1969-12-31.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
    const std::tm f = utc_fields(static_cast<std::time_t>(seconds.count()));
    return fmt::format("{:04}-{:02}-{:02}", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday);
}

std::string today() {
    return day(Clock::now());
}

} // namespace varnel::time
