/*
 * Builds the hover text that tells how a capture travelled, and decides whether a recording came
 * late. `timeline` joins the parts from `origin` and `agent`, with an arrival part between them
 * for recordings, then adds a line for the route and one for a cut-short recording where they
 * apply. The functions read the capture, plus `now` for wording the times, and keep no state.
 */
#include "view/model/thread/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace varnel_desktop::view::model::thread {

namespace {

// A capture from device "desktop" counts as typed even when its `typed` flag is off, and that
// device is not named. So "desktop" gives "Typed …", while a typed capture from "phone" gives
// "Typed … on phone".
std::string origin(const api::Capture& capture, const thread::Now& now) {
    const std::string started = thread::when(capture.started_at, now);
    const bool typed = capture.typed || capture.device == "desktop";
    if (typed) {
        if (capture.device.empty() || capture.device == "desktop") {
            return fmt::format("Typed {}", started);
        }
        return fmt::format("Typed {} on {}", started, capture.device);
    }
    if (!capture.device.empty()) {
        return fmt::format("Recorded {} on {}", started, capture.device);
    }
    return fmt::format("Recorded {}", started);
}

std::optional<std::string> agent(const api::Capture& capture, const thread::Now& now) {
    const std::string name = capture.destination ? thread::capitalize(*capture.destination) : "the agent";
    // Waiting is tested before `dispatched_at`, so a capture that waits is worded as waiting even
    // if it has a dispatch time.
    if (capture.reply_status == api::ReplyStatus::waiting) {
        if (!capture.destination) {
            return "Saved until an agent is connected";
        }
        return fmt::format("Waiting to go to {}", name);
    }
    if (capture.dispatched_at) {
        return fmt::format("Sent to {} {}", name, thread::when(*capture.dispatched_at, now));
    }
    if (capture.reply_status == api::ReplyStatus::draft) {
        return "Not sent yet";
    }
    return std::nullopt;
}

} // namespace

std::string timeline(const api::Capture& capture, const thread::Now& now) {
    std::vector<std::string> parts{origin(capture, now)};
    const bool typed = capture.typed || capture.device == "desktop";
    // Same test as in `origin`: a capture worded as typed gets no arrival part, so the two must
    // change together.
    if (!typed && capture.received_at) {
        parts.push_back(fmt::format("Received {}{}", thread::when(*capture.received_at, now),
                                    capture.queued ? " from the watch's queue" : ""));
    }
    if (auto sent = agent(capture, now)) {
        parts.push_back(std::move(*sent));
    }
    std::string text = fmt::format("{}", fmt::join(parts, " \u00B7 "));
    if (const auto route = route_icon(capture)) {
        text += "\n" + route->sentence;
    }
    if (capture.cut_short) {
        text +=
            fmt::format("\nCut short: only part of this recording was saved on {}, so it ends before you did",
                        capture.device.empty() ? "the device" : capture.device);
    }
    return text;
}

std::optional<RouteMark> route_icon(const api::Capture& capture) {
    if (capture.route == api::CaptureRoute::direct) {
        // The "though" wording needs a `client_route` that names the opposite route; with any
        // other value the plain sentence is used.
        return RouteMark{"wifi", capture.client_route == api::CaptureRoute::relay
                                     ? "Came in directly, though the watch sent it through the relay"
                                     : "Came in directly, over the local network"};
    }
    if (capture.route == api::CaptureRoute::relay) {
        return RouteMark{"cloud", capture.client_route == api::CaptureRoute::direct
                                      ? "Came in through the relay, though the watch sent it directly"
                                      : "Came in through the relay"};
    }
    return std::nullopt;
}

bool delivered_late(const api::Capture& capture) {
    using namespace std::chrono;
    if (capture.queued) {
        return true;
    }
    if (!capture.received_at) {
        return false;
    }
    const auto started = varnel::time::parse_rfc3339(capture.started_at);
    const auto received = varnel::time::parse_rfc3339(*capture.received_at);
    if (!started || !received) {
        return false;
    }
    // In whole milliseconds, the fraction dropped; audio longer than the clock's whole range is held at a
    // length no arrival can be late for, rather than overflowing.
    constexpr double bound = 1e14;
    const double audio = std::trunc(capture.audio_seconds * 1000.0);
    // A NaN would pass through the clamp, and casting it to an integer is undefined, so audio that
    // is not finite counts as 0 ms.
    const long long audio_ms =
        std::isfinite(audio) ? static_cast<long long>(std::clamp(audio, -bound, bound)) : 0;
    const auto ms = [](varnel::time::Clock::time_point at) {
        return duration_cast<milliseconds>(at.time_since_epoch()).count();
    };
    // Lateness counts from the end of the audio. Started at 10:00:00 with 30 s of audio and
    // received at 10:01:30, the difference is 90000 - 30000 = 60000 ms, which is not late; one
    // millisecond more is.
    return ms(*received) - (ms(*started) + audio_ms) > 60'000;
}

} // namespace varnel_desktop::view::model::thread
