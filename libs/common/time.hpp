#pragma once
// Time texts in UTC: every time stamp that is stored or sent has the form of `now_iso`.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::time {

using Clock = std::chrono::system_clock;

// RFC 3339 with exactly three fraction digits and Z, e.g. 2026-01-31T09:05:00.042Z.
std::string iso(Clock::time_point when);
std::string now_iso();

// An RFC 3339 date and time with any offset ("Z" or "+hh:mm"/"-hh:mm") and any number of fraction digits;
// nothing when the text is not one.
std::optional<Clock::time_point> parse_rfc3339(std::string_view text);

// The UTC date as YYYY-MM-DD; it changes at midnight UTC.
std::string day(Clock::time_point when);
std::string today();

} // namespace varnel::time
