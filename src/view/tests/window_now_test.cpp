/*
 * Checks that one moment is written in the style of Qt's default locale, once as a time of today
 * and once as a day and time.
 */
#include "view/pieces/window_now.hpp"

#include <QLocale>
#include <date/tz.h>
#include <gtest/gtest.h>

namespace varnel_desktop::view::pieces {
namespace {

// The window writes its times as the locale Qt reads (here the default a test sets) writes them.
TEST(WindowNow, TimesFollowQtsLocale) {
    struct Case {
        QLocale locale;
        const char* today;
        const char* other_day;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "3:07 PM", "Mar 4, 11:59 PM"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "15:07", "4 Mar, 23:59"},
        {QLocale(QLocale::German, QLocale::Germany), "15:07", "4. M\u00e4rz, 23:59"},
    };
    const QLocale before;
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        // Taken after the default is set, since the locale under test reaches it only that way.
        // The clock and zone are then pinned: 20:30Z is 15:30 in New York, so 20:07Z is 15:07
        // today, while 04:59Z is 23:59 on the day before.
        model::thread::Now now = window_now();
        now.at = *varnel::time::parse_rfc3339("2026-03-05T20:30:00Z");
        now.zone = date::locate_zone("America/New_York");
        EXPECT_EQ(model::thread::when("2026-03-05T20:07:00Z", now), c.today) << c.locale.name().toStdString();
        EXPECT_EQ(model::thread::when("2026-03-05T04:59:00Z", now), c.other_day)
            << c.locale.name().toStdString();
    }
    QLocale::setDefault(before);
}

} // namespace
} // namespace varnel_desktop::view::pieces
