#pragma once
// Calendar days as the usage counts name them: "YYYY-MM-DD", in UTC, so that the day changes at midnight UTC
// whatever the computer's own time zone says.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::agent::usage {

using Day = std::chrono::sys_days;

// The UTC day `when` falls on.
Day day_of(std::chrono::system_clock::time_point when);
// "2026-03-09".
std::string text_of(Day day);
// A day written exactly as "YYYY-MM-DD" that names a real date; none otherwise.
std::optional<Day> read_day(std::string_view text);

} // namespace varnel_desktop::agent::usage
