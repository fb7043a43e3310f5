#pragma once
// A capture's journey in words, shown as the hover text of a turn's header and marks: when it was recorded
// or typed, when this computer received it, which agent got it and how it travelled; and whether a recording
// arrived late.

#include "api/server_records.hpp"
#include "view/model/thread/format.hpp"

#include <optional>
#include <string>

namespace varnel_desktop::view::model::thread {

// How the request reached this computer: an icon name and a sentence.
struct RouteMark {
    std::string icon;
    std::string sentence;

    friend bool operator==(const RouteMark&, const RouteMark&) = default;
};

// One or more lines separated by "\n".
std::string timeline(const api::Capture& capture, const thread::Now& now);
std::optional<RouteMark> route_icon(const api::Capture& capture);
// Queued on the watch, or received more than 60 s after the end of its audio.
bool delivered_late(const api::Capture& capture);

} // namespace varnel_desktop::view::model::thread
