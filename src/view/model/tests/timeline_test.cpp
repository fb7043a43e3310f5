/*
 * Pins what is told about the way a capture took: the timeline text, the icon for its route and
 * whether it was delivered late. The tests share one pattern: take a new recording(), change the
 * fields a case is about and compare the result. In the timeline the stations are joined by middle
 * dots, while the route and a cut-short recording get lines of their own below.
 */
#include "fixtures.hpp"
#include "view/model/thread/timeline.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

using testing::capture;

// A recording of the watch at 3:07 PM New York time.
api::Capture recording() {
    // New York is five hours behind UTC on this date, hence 20:07 for 3:07 PM. Each call builds a
    // new capture, so the changes of one case can't leak into the next.
    auto c = capture("a", "none");
    c.device = "Apple Watch";
    c.started_at = "2026-03-05T20:07:00Z";
    return c;
}

// The stations come in a fixed order: recorded or typed, received, then where it went. That last
// one depends on the reply status first and on dispatched_at after it. A dispatch on an earlier
// day shows its date, and without a destination the text says "the agent".
TEST(Timeline, TellsTheCapturesJourney) {
    const auto now = testing::new_york_now();
    struct Case {
        const char* name;
        std::function<void(api::Capture&)> change;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"a recording", [](api::Capture&) {}, "Recorded 3:07 PM on Apple Watch"},
        {"no device", [](api::Capture& c) { c.device.clear(); }, "Recorded 3:07 PM"},
        {"unparseable start", [](api::Capture& c) { c.started_at = "x"; }, "Recorded  on Apple Watch"},
        {"unparseable start, no device",
         [](api::Capture& c) {
             // A start that can't be parsed becomes an empty text, and the words around it stay.
             // That is why the expected string ends in a space here and has two in the case
             // before.
             c.started_at = "x";
             c.device.clear();
         },
         "Recorded "},
        {"received from the queue, sent over the relay",
         [](api::Capture& c) {
             // 20:12 UTC becomes 3:12 PM, and queued adds "from the watch's queue" to that
             // station. The dispatch 30 seconds later shows 3:12 PM too, as seconds are not
             // displayed.
             c.received_at = "2026-03-05T20:12:00Z";
             c.queued = true;
             c.destination = "hermes";
             c.dispatched_at = "2026-03-05T20:12:30Z";
             c.route = api::CaptureRoute::relay;
         },
         "Recorded 3:07 PM on Apple Watch \u00B7 Received 3:12 PM from the watch's queue \u00B7 Sent to "
         "Hermes 3:12 "
         "PM\nCame in through the relay"},
        {"received, not queued", [](api::Capture& c) { c.received_at = "2026-03-05T20:08:00Z"; },
         "Recorded 3:07 PM on Apple Watch \u00B7 Received 3:08 PM"},
        {"typed on the desktop never shows Received",
         [](api::Capture& c) {
             // The device alone makes this "Typed", although the typed flag is not set. Neither
             // the device nor the set received_at is shown.
             c.device = "desktop";
             c.received_at = "2026-03-05T20:08:00Z";
         },
         "Typed 3:07 PM"},
        {"typed with no device",
         [](api::Capture& c) {
             c.typed = true;
             c.device.clear();
         },
         "Typed 3:07 PM"},
        {"typed on the phone",
         [](api::Capture& c) {
             // The typed flag decides the verb, and unlike "desktop" the phone is named. The
             // received time is left out for typed text here as well.
             c.typed = true;
             c.device = "iPhone";
             c.received_at = "2026-03-05T20:08:00Z";
         },
         "Typed 3:07 PM on iPhone"},
        {"waiting for no agent", [](api::Capture& c) { c.reply_status = api::ReplyStatus::waiting; },
         "Recorded 3:07 PM on Apple Watch \u00B7 Saved until an agent is connected"},
        {"waiting for Codex",
         [](api::Capture& c) {
             // Waiting wins over a dispatch: dispatched_at is set, yet the text says "Waiting to
             // go to" and not "Sent to".
             c.reply_status = api::ReplyStatus::waiting;
             c.destination = "codex";
             c.dispatched_at = "2026-03-05T20:08:00Z";
         },
         "Recorded 3:07 PM on Apple Watch \u00B7 Waiting to go to Codex"},
        {"sent to an unnamed agent", [](api::Capture& c) { c.dispatched_at = "2026-03-04T20:08:00Z"; },
         "Recorded 3:07 PM on Apple Watch \u00B7 Sent to the agent Mar 4, 3:08 PM"},
        {"a draft", [](api::Capture& c) { c.reply_status = api::ReplyStatus::draft; },
         "Recorded 3:07 PM on Apple Watch \u00B7 Not sent yet"},
        {"cut short", [](api::Capture& c) { c.cut_short = true; },
         "Recorded 3:07 PM on Apple Watch\nCut short: only part of this recording was saved on Apple Watch, "
         "so it "
         "ends before you did"},
        {"cut short on no device, directly",
         [](api::Capture& c) {
             // Without a device name the sentence falls back to "the device". The route line comes
             // before the cut-short line.
             c.cut_short = true;
             c.device.clear();
             c.route = api::CaptureRoute::direct;
         },
         "Recorded 3:07 PM\nCame in directly, over the local network\nCut short: only part of this recording "
         "was "
         "saved on the device, so it ends before you did"},
    };
    for (const auto& c : cases) {
        auto record = recording();
        c.change(record);
        EXPECT_EQ(timeline(record, now), c.want) << c.name;
    }
}

// The route alone picks the icon: wifi for direct, cloud for relay. The client's route can only
// add a remark when it names the opposite one, so a missing or unknown value changes nothing. If
// the route itself is missing or unknown there is no mark, even when the client says "relay".
TEST(RouteIcon, NamesHowTheRequestCameIn) {
    struct Case {
        std::optional<std::string> route;
        std::optional<std::string> client;
        std::optional<RouteMark> want;
    };
    const std::vector<Case> cases = {
        {"direct", "relay",
         RouteMark{"wifi", "Came in directly, though the watch sent it through the relay"}},
        {"direct", "direct", RouteMark{"wifi", "Came in directly, over the local network"}},
        {"direct", std::nullopt, RouteMark{"wifi", "Came in directly, over the local network"}},
        {"relay", "direct",
         RouteMark{"cloud", "Came in through the relay, though the watch sent it directly"}},
        {"relay", std::nullopt, RouteMark{"cloud", "Came in through the relay"}},
        {"relay", "other", RouteMark{"cloud", "Came in through the relay"}},
        {std::nullopt, "relay", std::nullopt},
        {"carrier pigeon", "relay", std::nullopt},
    };
    for (const auto& c : cases) {
        auto record = recording();
        record.route = c.route;
        record.client_route = c.client;
        EXPECT_EQ(route_icon(record), c.want) << c.route.value_or("-") << "/" << c.client.value_or("-");
    }
}

// The limit is the start plus the audio plus 60 seconds, and being exactly on it is not late. For
// 10:00:00 with 30 seconds of audio it is 10:01:30.000, so one millisecond more is late.
TEST(DeliveredLate, IsLateOnlyPastAMinuteAfterTheAudiosEnd) {
    struct Case {
        const char* started;
        // Cut to whole milliseconds: 30.0009 counts as 30.000, so 10:01:30.001 is late, whereas
        // rounding up to 30.001 would have made it on time. 30.5 keeps its half second. The huge
        // values can't be converted to an integer time as they are; the expected results treat
        // them as an end far in the future, never late, or far in the past, late.
        double audio;
        std::optional<std::string> received;
        // Enough by itself: a queued capture is late even without a received time or a readable
        // start. If it is not queued, a missing or unreadable time means not late.
        bool queued;
        bool want;
    };
    const Case cases[] = {
        {"2026-03-05T10:00:00Z", 30, "2026-03-05T10:01:30.000Z", false, false},
        {"2026-03-05T10:00:00Z", 30, "2026-03-05T10:01:30.001Z", false, true},
        {"2026-03-05T10:00:00Z", 30.0009, "2026-03-05T10:01:30.001Z", false, true}, // the fraction is dropped
        {"2026-03-05T10:00:00Z", 30.5, "2026-03-05T10:01:30.500Z", false, false},
        {"2026-03-05T10:00:00Z", 30.5, "2026-03-05T10:01:30.501Z", false, true},
        {"2026-03-05T10:00:00Z", 0, "2026-03-05T09:00:00Z", false, false}, // before it began
        {"2026-03-05T10:00:00Z", 0, std::nullopt, false, false},
        {"2026-03-05T10:00:00Z", 0, std::nullopt, true, true}, // queued on the watch
        {"x", 0, "2026-03-05T12:00:00Z", false, false},
        {"x", 0, "2026-03-05T12:00:00Z", true, true},
        {"2026-03-05T10:00:00Z", 0, "y", false, false},
        {"2026-03-05T10:00:00Z", 1e300, "2026-03-05T12:00:00Z", false, false}, // beyond any date
        {"2026-03-05T10:00:00Z", -1e300, "2026-03-05T12:00:00Z", false, true},
    };
    for (const auto& c : cases) {
        auto record = recording();
        record.started_at = c.started;
        record.audio_seconds = c.audio;
        record.received_at = c.received;
        record.queued = c.queued;
        // The values are printed on failure because these cases have no names; "-" stands for a
        // missing received time.
        EXPECT_EQ(delivered_late(record), c.want)
            << c.started << " " << c.audio << " " << c.received.value_or("-");
    }
}

} // namespace
} // namespace varnel_desktop::view::model::thread
