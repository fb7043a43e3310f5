// Folded log lines: the first of a kind written, the rest of its minute counted and written as one line once
// the minute is over, each kind on its own; counts grouped by thousands.

#include "relay/tests/shared_fixture.hpp"
#include "relay/tunnel/log_fold.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;
namespace tunnel = varnel_desktop::relay::tunnel;

// Feeds a log folder lines under a kind and checks which of them are written, and when. The first
// line of a kind goes out at once and opens its minute; the rest are counted and come out as one
// line with a grouped number. A clock moved by hand decides when the minute is over.
TEST(LogFold, CountsAreGroupedByThousands) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0"},         {999, "999"},         {1'000, "1,000"},
        {1'234, "1,234"}, {199'999, "199,999"}, {1'234'567, "1,234,567"}};
    for (const auto& [count, shown] : cases) {
        EXPECT_EQ(tunnel::grouped(count), shown);
    }
}

// Walks one kind through a full minute and into the next, with a second kind beside it.
TEST(LogFold, LinesOfAKindInAMinuteAfterTheFirstAreWrittenAsOneCount) {
    auto clock = std::make_shared<ManualClock>();
    std::vector<std::string> written;
    tunnel::LogFold fold([&](std::string_view line) { written.emplace_back(line); }, clock);
    fold.line("bad", "relay: undecodable frame (0 bytes)");
    // None of these 1,234 lines is written now; they only raise the count behind the first.
    for (int i = 0; i < 1'234; ++i) {
        fold.line("bad", "relay: undecodable frame (7 bytes)");
    }
    fold.line("other", "relay: error x (rid None)");
    EXPECT_EQ(written,
              (std::vector<std::string>{"relay: undecodable frame (0 bytes)", "relay: error x (rid None)"}));
    // The clock has not moved yet, so the minute runs from the first line.
    EXPECT_EQ(fold.next_due(), clock->now() + 1min);
    clock->advance(59s);
    fold.flush();
    EXPECT_EQ(written.size(), 2U) << "not before the minute is over";
    clock->advance(1s);
    // At 60 seconds the old minute is closed before the new line is written, so the count comes
    // first. It repeats the minute's first text, with 0 bytes, not the 7 bytes of the lines it
    // counts.
    fold.line("bad", "relay: undecodable frame (3 bytes)");
    EXPECT_EQ(written, (std::vector<std::string>{
                           "relay: undecodable frame (0 bytes)", "relay: error x (rid None)",
                           "relay: undecodable frame (0 bytes) … 1,234 more like this in the last minute",
                           "relay: undecodable frame (3 bytes)"}))
        << "a kind alone in its minute gets no count";
    fold.flush_all();
    EXPECT_EQ(written.size(), 4U);
    // With every kind flushed there is nothing left to wake up for.
    EXPECT_FALSE(fold.next_due());
}

} // namespace
