#pragma once
// Small builders of server records and a fixed "now" for the pieces' tests.

#include "api/server_records.hpp"
#include "view/model/thread/format.hpp"

#include <date/tz.h>
#include <string>

namespace varnel_desktop::view::testing {

// 2026-03-05 15:30 in New York (20:30 UTC), a Thursday.
inline model::thread::Now new_york_now(std::string_view utc = "2026-03-05T20:30:00Z") {
    return {*varnel::time::parse_rfc3339(utc), date::locate_zone("America/New_York"), "en_US"};
}

inline api::Capture capture(std::string id, std::string reply_status = "done") {
    api::Capture c;
    c.id = std::move(id);
    c.conversation_id = "c1";
    c.started_at = "2026-03-05T20:00:00Z";
    c.status = api::CaptureStatus::done;
    c.reply_status = std::move(reply_status);
    return c;
}

inline api::Conversation conversation(std::string id, std::vector<api::Capture> captures = {}) {
    api::Conversation c;
    c.id = std::move(id);
    c.updated_at = "2026-03-05T20:00:00Z";
    for (auto& capture : captures) {
        capture.conversation_id = c.id;
    }
    c.captures = std::move(captures);
    return c;
}

} // namespace varnel_desktop::view::testing
