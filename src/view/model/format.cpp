/*
 * Produces the display text for times, conversation titles and agent names. For a time, the moment
 * and the present go through the same zone conversion, so "today" means the same calendar day in
 * that zone and not the last 24 hours.
 */
#include "view/model/format.hpp"

#include "common/text.hpp"

#include <array>
#include <date/tz.h>
#include <fmt/format.h>

namespace varnel_desktop::view::format {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local date and time of day, to the minute.
struct Local {
    date::year_month_day day;
    int hour = 0;
    int minute = 0;
};

// Splits the moment into the start of its day and the rest. Rounding down instead of towards zero
// keeps the time of day non-negative before 1970: one hour before the epoch in UTC is 23:00 on 31
// December 1969.
Local local(varnel::time::Clock::time_point at, const date::time_zone* zone) {
    const auto seconds_at = floor<seconds>(at);
    const auto local_at =
        zone != nullptr ? zone->to_local(seconds_at) : date::local_seconds{seconds_at.time_since_epoch()};
    const auto day_start = floor<date::days>(local_at);
    const date::hh_mm_ss<seconds> time{local_at - day_start};
    return {date::year_month_day{day_start}, static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count())};
}

std::string clock_time(const Local& at) {
    // Hours 0 and 12 both show as 12: 0:05 gives "12:05 AM" and 13:07 gives "1:07 PM".
    const int twelve = at.hour % 12 == 0 ? 12 : at.hour % 12;
    return fmt::format("{}:{:02} {}", twelve, at.minute, at.hour < 12 ? "AM" : "PM");
}

} // namespace

Now Now::system() {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::current_zone();
    } catch (const std::exception&) {
        zone = nullptr; // no readable zone: times are shown in UTC
    }
    return {varnel::time::Clock::now(), zone};
}

std::string when(std::string_view time, const Now& now) {
    const auto at = varnel::time::parse_rfc3339(time);
    if (!at) {
        return {};
    }
    const Local then = local(*at, now.zone);
    if (then.day == local(now.at, now.zone).day) {
        return clock_time(then);
    }
    // Months count from 1 and the table from 0. An earlier day reads like "Mar 5, 1:07 PM",
    // without the year.
    return fmt::format("{} {}, {}", months.at(static_cast<unsigned>(then.day.month()) - 1),
                       static_cast<unsigned>(then.day.day()), clock_time(then));
}

std::string capitalize(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // Invalid bytes are converted first, so the cut below works on the converted text.
    if (!varnel::text::is_valid_utf8(text)) {
        return capitalize(varnel::text::from_bytes_lossy(text));
    }
    // `end` moves past the first scalar, so a first letter of several bytes is upper-cased whole;
    // for "codex" it is 1.
    std::size_t end = 0;
    varnel::text::next_scalar(text, end);
    return varnel::text::to_upper(text.substr(0, end)) + std::string(text.substr(end));
}

std::string title(const api::Conversation& conversation) {
    if (!conversation.title.empty()) {
        return conversation.title;
    }
    // Only the first capture is consulted, and an empty transcript falls through to its partial
    // text.
    if (!conversation.captures.empty()) {
        const api::Capture& first = conversation.captures.front();
        if (first.transcript && !first.transcript->empty()) {
            return *first.transcript;
        }
        if (!first.partial.empty()) {
            return first.partial;
        }
    }
    return "New capture\u2026";
}

std::string agent_name(std::string_view destination) {
    if (destination == "claude") {
        return "Claude Code";
    }
    return capitalize(destination);
}

} // namespace varnel_desktop::view::format
