#pragma once
// The time and title texts of every main-window piece. Times are shown in the local time zone and written as
// the user's locale writes them; the moment, the zone and the locale are handed in, so that a render (and a
// test) decides what "now" and "here" are.
//
// Usage:
//     const thread::Now now = thread::Now::system();
//     thread::when("2026-03-05T15:07:00Z", now);   // in en_US "3:07 PM" on that day, "Mar 5, 3:07 PM" on
//                                                  // another; in en_GB "15:07" and "5 Mar, 15:07"

#include "api/server_records.hpp"
#include "common/time.hpp"
#include "view/model/thread/now.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::view::model::thread {

// The locale's hours and minutes for a time on today's local date, else its abbreviated month and day with
// them, in the locale's order and with its 12- or 24-hour clock; empty when the text is not an RFC 3339 time.
std::string when(std::string_view time, const Now& now);
// The first character in upper case (it may become several), the rest unchanged.
std::string capitalize(std::string_view text);
// The thread's title, else its first capture's transcript, else its partial text, else "New capture…".
std::string title(const api::Conversation& conversation);
// How a capture's destination is named: "Claude Code" for "claude", else the word capitalized.
std::string agent_name(std::string_view destination);

} // namespace varnel_desktop::view::model::thread
