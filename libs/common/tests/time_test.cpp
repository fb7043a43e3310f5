/*
 * Checks the RFC 3339 reader against one fixed instant written in several ways, against texts it
 * must refuse, and against the output of the writer.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

namespace time_ = varnel::time;
using namespace std::chrono;

TEST(Rfc3339, ReadsAnyOffsetAndFraction) {
    const auto noon = sys_days{2026y / January / 31} + 12h;
    struct Case {
        const char* in;
        time_::Clock::time_point at;
    };
    // The offset is taken away from the local time: 14:30 less 2:30 is noon, and 01:00 on 1
    // February less 13 hours is noon the day before.
    const Case cases[] = {
        {"2026-01-31T12:00:00Z", noon},
        {"2026-01-31T12:00:00.250Z", noon + 250ms},
        {"2026-01-31t12:00:00.123456789z", noon + 123456789ns},
        {"2026-01-31T14:30:00+02:30", noon},
        {"2026-01-31T07:00:00-05:00", noon},
        {"2026-01-31 12:00:00Z", noon},
        {"2026-02-01T01:00:00+13:00", noon},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(time_::parse_rfc3339(c.in), c.at) << c.in;
    }
}

TEST(Rfc3339, RefusesWhatIsNotOne) {
    for (const char* in :
         {"", "yesterday", "2026-01-31", "2026-01-31T12:00:00", "2026-01-31T12:00Z", "2026-02-30T12:00:00Z",
          "2026-01-31T24:00:00Z", "2026-01-31T12:00:00.Z", "2026-01-31T12:00:00+0200",
          "2026-01-31T12:00:00Z ", " 2026-01-31T12:00:00Z", "2026-1-31T12:00:00Z"}) {
        EXPECT_EQ(time_::parse_rfc3339(in), std::nullopt) << in;
    }
}

TEST(Rfc3339, ReadsBackWhatIsoWrites) {
    // Cut to milliseconds first, since the writer keeps three fraction digits and a finer instant
    // would not come back equal.
    const auto when = time_point_cast<milliseconds>(time_::Clock::now());
    EXPECT_EQ(time_::parse_rfc3339(time_::iso(when)), when);
}
