/*
 * Converts between time points, UTC days and their ten-character text. Reading tests the shape
 * first, then the digits, then the calendar, so text it accepts comes out the same from text_of.
 */
#include "agent/usage/day.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace varnel_desktop::agent::usage {
namespace {

std::optional<unsigned> digits(std::string_view text) {
    // Signs and spaces are refused before from_chars sees them. The callers pass two or four
    // characters, so the value can't overflow.
    if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

} // namespace

Day day_of(std::chrono::system_clock::time_point when) {
    // Rounds down even before 1970, where a plain cast would round towards the later day.
    return std::chrono::floor<std::chrono::days>(when);
}

std::string text_of(Day day) {
    const std::chrono::year_month_day date(day);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::optional<Day> read_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const auto year = digits(text.substr(0, 4));
    const auto month = digits(text.substr(5, 2));
    const auto day = digits(text.substr(8, 2));
    if (!year || !month || !day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                           std::chrono::month(*month), std::chrono::day(*day)};
    // 2026-02-30 has the right shape and is refused here; converted to a Day it would silently
    // become 2 March.
    if (!date.ok()) {
        return std::nullopt;
    }
    return Day(date);
}

} // namespace varnel_desktop::agent::usage
