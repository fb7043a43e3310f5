/*
 * Checks the two steps that turn a conversation into the status shown on its row. `row_status`
 * first reduces the captures and the approval flag to an optional `RowStatus`, with a start time
 * while a reply is pending; `label` then turns that status and the present time into a mark, a
 * colour and a text. The time is passed in, so the elapsed texts can be checked exactly.
 */
#include "fixtures.hpp"
#include "view/model/sidebar/row_status.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::sidebar {
namespace {

using Kind = RowStatus::Kind;
using testing::capture;
using testing::conversation;

// The captures share the id "x", so a case differs from another by status, reply, dispatch time
// and position alone. Without `dispatched` the capture has no start to count from.
api::Capture with(std::string status, std::string reply, std::optional<std::string> dispatched = {}) {
    auto c = capture("x", std::move(reply));
    c.status = std::move(status);
    c.dispatched_at = std::move(dispatched);
    return c;
}

TEST(RowStatus, ComesFromTheCurrentCaptureAndTheWholeThread) {
    // Left as the parse result, since the expected `RowStatus` takes a start that may be absent.
    const auto started = varnel::time::parse_rfc3339("2026-03-05T20:00:00Z");
    struct Case {
        const char* name;
        std::vector<api::Capture> captures;
        bool approval;
        std::optional<RowStatus> want;
    };
    // Captures run from oldest to newest. The current one is the last that wasn't steered, or
    // simply the last if all were. Recording, transcribing, working and failed come from the
    // current capture, so a failure followed by a finished capture gives no status. Waiting and
    // draft are looked for in the whole thread, and waiting wins. An approval goes before
    // everything, even with no captures. A dispatch time that can't be parsed costs the start
    // time, not the status.
    const std::vector<Case> cases = {
        {"no captures", {}, false, std::nullopt},
        {"no captures but an approval", {}, true, RowStatus{Kind::NeedsApproval}},
        {"approval first", {with("recording", "none")}, true, RowStatus{Kind::NeedsApproval}},
        {"recording", {with("recording", "none")}, false, RowStatus{Kind::Recording}},
        {"finalizing", {with("finalizing", "none")}, false, RowStatus{Kind::Transcribing}},
        {"pending with a start",
         {with("done", "pending", "2026-03-05T20:00:00Z")},
         false,
         RowStatus{Kind::Working, started}},
        {"pending without a start", {with("done", "pending")}, false, RowStatus{Kind::Working}},
        {"pending with a bad start", {with("done", "pending", "soon")}, false, RowStatus{Kind::Working}},
        {"waiting then done",
         {with("done", "waiting"), with("done", "done")},
         false,
         RowStatus{Kind::Waiting}},
        {"draft anywhere", {with("done", "draft"), with("done", "done")}, false, RowStatus{Kind::Draft}},
        {"waiting beats draft",
         {with("done", "draft"), with("done", "waiting")},
         false,
         RowStatus{Kind::Waiting}},
        {"current failed", {with("failed", "none")}, false, RowStatus{Kind::Failed}},
        {"current reply failed", {with("done", "failed")}, false, RowStatus{Kind::Failed}},
        {"an earlier failure is over", {with("done", "failed"), with("done", "done")}, false, std::nullopt},
        {"steered into the earlier, pending one",
         {with("done", "pending"), with("done", "steered")},
         false,
         RowStatus{Kind::Working}},
        {"every capture steered: the last one",
         {with("recording", "steered"), with("finalizing", "steered")},
         false,
         RowStatus{Kind::Transcribing}},
        {"done", {with("done", "done")}, false, std::nullopt},
        {"cancelled", {with("done", "cancelled")}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_status(conversation("c1", c.captures), c.approval), c.want) << c.name;
    }
}

TEST(StatusLabel, GivesEachStatusItsMarkWordAndColour) {
    using M = look::Mark::Kind;
    using look::Field;
    const auto now = *varnel::time::parse_rfc3339("2026-03-05T20:00:00Z");
    struct Case {
        RowStatus status;
        Label want;
    };
    // The start affects nothing but the text: 200 s is 3 min 20 s and shows as "Working 3m", while
    // a missing start leaves the bare word.
    const Case cases[] = {
        {{Kind::Recording}, {{M::text, "\u25CF", Field::red}, "Recording"}},
        {{Kind::Transcribing}, {{M::spinner, "loader-circle", Field::muted}, "Transcribing"}},
        {{Kind::NeedsApproval}, {{M::icon, "triangle-alert", Field::warning}, "Needs your approval"}},
        {{Kind::Working}, {{M::spinner, "loader-circle", Field::muted}, "Working"}},
        {{Kind::Working, now - std::chrono::seconds(200)},
         {{M::spinner, "loader-circle", Field::muted}, "Working 3m"}},
        {{Kind::Waiting}, {{M::icon, "clock", Field::muted}, "Waiting"}},
        {{Kind::Draft}, {{M::icon, "file-text", Field::muted}, "Draft"}},
        {{Kind::Failed}, {{M::icon, "circle-x", Field::red}, "Failed"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(label(c.status, now), c.want) << c.want.text;
    }
}

TEST(StatusLabel, WorkingCountsWholeSecondsSinceTheStart) {
    const auto start = *varnel::time::parse_rfc3339("2026-03-05T20:00:00Z");
    using std::chrono::milliseconds;
    // Each unit is cut, not rounded: 59'999 ms is still 59 s. Seconds are dropped from one minute
    // on, and minutes stay visible beside hours even at zero. 3'900'000 ms is 3900 s, so 1h 5m.
    // Hours don't turn into days, and a negative span counts as zero.
    const std::pair<milliseconds, const char*> cases[] = {
        {milliseconds(0), "Working 0s"},
        {milliseconds(999), "Working 0s"},
        {milliseconds(42'000), "Working 42s"},
        {milliseconds(59'999), "Working 59s"},
        {milliseconds(60'000), "Working 1m"},
        {milliseconds(3'599'000), "Working 59m"},
        {milliseconds(3'600'000), "Working 1h 0m"},
        {milliseconds(3'900'000), "Working 1h 5m"},
        {milliseconds(90'000'000), "Working 25h 0m"},
        {milliseconds(-5'000), "Working 0s"}, // a start in the future
    };
    for (const auto& [since, want] : cases) {
        EXPECT_EQ(label({Kind::Working, start}, start + since).text, want) << since.count();
    }
}

} // namespace
} // namespace varnel_desktop::view::model::sidebar
