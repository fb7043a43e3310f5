#include "fixtures.hpp"
#include "view/model/thread/format.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

using testing::new_york_now;

TEST(When, ShowsTheClockTimeTodayAndTheDateOnOtherDaysInTheLocalZone) {
    const Now now = new_york_now(); // 15:30 on 5 March in New York
    struct Case {
        const char* time;
        const char* want;
    };
    const Case cases[] = {
        {"2026-03-05T20:07:00Z", "3:07 PM"},
        {"2026-03-05T20:07:59.999Z", "3:07 PM"},     // seconds are not rounded up
        {"2026-03-05T05:00:00Z", "12:00 AM"},        // local midnight: today
        {"2026-03-05T04:59:00Z", "Mar 4, 11:59 PM"}, // a minute before: yesterday, locally
        {"2026-03-05T17:00:00Z", "12:00 PM"},        // noon
        {"2026-03-05T09:05:00-05:00", "9:05 AM"},    // any offset
        {"2026-03-06T04:30:00Z", "11:30 PM"},        // still the 5th in New York
        {"2025-12-25T14:01:00Z", "Dec 25, 9:01 AM"}, // no leading zero on the day, EST
        {"2026-07-04T16:00:00Z", "Jul 4, 12:00 PM"}, // summer time, EDT
        {"not a time", ""},
        {"", ""},
        {"2026-03-05 20:07:00", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(when(c.time, now), c.want) << c.time;
    }
}

TEST(When, FollowsTheLocalesClockAndOrderOfDayAndMonth) {
    struct Case {
        const char* locale;
        const char* today;     // 20:07 UTC, 3:07 PM in New York
        const char* other_day; // yesterday a minute before midnight, New York time
    };
    const Case cases[] = {
        {"en_US", "3:07 PM", "Mar 4, 11:59 PM"},
        {"en_GB", "15:07", "4 Mar, 23:59"},
        {"de_DE", "15:07", "4. M\u00e4rz, 23:59"},
        {"fr_FR", "15:07", "4 mars, 23:59"},
    };
    for (const auto& c : cases) {
        Now now = new_york_now();
        now.locale = c.locale;
        EXPECT_EQ(when("2026-03-05T20:07:00Z", now), c.today) << c.locale;
        EXPECT_EQ(when("2026-03-05T04:59:00Z", now), c.other_day) << c.locale;
    }
}

TEST(When, WithoutAZoneShowsUtc) {
    const Now utc{*varnel::time::parse_rfc3339("2026-03-05T20:30:00Z"), nullptr, "en_US"};
    EXPECT_EQ(when("2026-03-05T20:07:00Z", utc), "8:07 PM");
    EXPECT_EQ(when("2026-03-06T00:07:00Z", utc), "Mar 6, 12:07 AM");
    EXPECT_EQ(when("2026-03-05T20:07:00Z", Now::system()).empty(), false);
}

// Each text is written once and kept: asked again for the same time, it still follows the day, the zone
// and the locale of the asking.
TEST(When, AskedAgainFollowsTheDayTheZoneAndTheLocale) {
    using namespace std::chrono_literals;
    const Now today = new_york_now();
    Now tomorrow = today;
    tomorrow.at += 24h;
    Now in_utc = today;
    in_utc.zone = nullptr;
    Now in_britain = today;
    in_britain.locale = "en_GB";
    const std::pair<const Now*, const char*> asks[] = {
        {&today, "3:07 PM"}, {&tomorrow, "Mar 5, 3:07 PM"}, {&today, "3:07 PM"}, {&in_utc, "8:07 PM"},
        {&today, "3:07 PM"}, {&in_britain, "15:07"},        {&today, "3:07 PM"},
    };
    for (const auto& [now, want] : asks) {
        EXPECT_EQ(when("2026-03-05T20:07:00Z", *now), want);
    }
}

TEST(Capitalize, UpperCasesTheFirstCharacterOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"hermes", "Hermes"},
        {"Hermes", "Hermes"},
        {"", ""},
        {"a", "A"},
        {"éclair", "Éclair"},
        {"ßtraße", "SStraße"},
        {"1st", "1st"},
        {"hELLO", "HELLO"},
        {"codex", "Codex"},
        {"ǆ", "Ǆ"},
        {"\xff"
         "ab",
         "\xEF\xBF\xBD"
         "ab"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(capitalize(text), want) << text;
    }
}

TEST(Title, FallsBackToTheFirstCapturesTextThenToNewCapture) {
    auto first = testing::capture("a");
    auto second = testing::capture("b");
    second.transcript = "second";
    auto thread = testing::conversation("c1", {first, second});
    EXPECT_EQ(title(thread), "New capture\u2026");
    thread.captures[0].partial = "hello";
    EXPECT_EQ(title(thread), "hello");
    thread.captures[0].transcript = "";
    EXPECT_EQ(title(thread), "hello"); // an empty transcript falls through to the partial text
    thread.captures[0].transcript = "Buy milk";
    EXPECT_EQ(title(thread), "Buy milk");
    thread.title = "Groceries";
    EXPECT_EQ(title(thread), "Groceries");
    EXPECT_EQ(title(testing::conversation("empty")), "New capture\u2026");
}

TEST(AgentName, NamesClaudeCodeAndCapitalizesTheRest) {
    EXPECT_EQ(agent_name("claude"), "Claude Code");
    EXPECT_EQ(agent_name("hermes"), "Hermes");
    EXPECT_EQ(agent_name("codex"), "Codex");
    EXPECT_EQ(agent_name(""), "");
}

} // namespace
} // namespace varnel_desktop::view::model::thread
