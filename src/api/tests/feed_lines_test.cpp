// The feed's lines as both readers of the feed take them: cut at line feeds in pieces of any size, long lines
// whole up to the bound, and the event name that `event:` and empty lines set for the data lines after them.

#include "api/feed_lines.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = varnel_desktop::api;

// What one body came to: the lines handed over, copied out of the views the taker gets, and the
// error text if the splitter gave one. Lines taken before an error stay, so a test can check both
// how far the splitting got and why it ended.
struct Split {
    std::vector<std::string> lines;
    std::optional<std::string> failure;
};

// The body given in pieces of `step` bytes (the whole body at once for 0), then its end.
Split split(std::string_view body, std::size_t step) {
    api::LineSplitter splitter;
    Split out;
    const api::LineSplitter::Take take = [&](std::string_view line) {
        out.lines.emplace_back(line);
        return true;
    };
    // An empty body with step 0 makes the size 0 as well, but the loop then has nothing to run
    // over, so it can't stand still.
    const std::size_t size = step == 0 ? body.size() : step;
    for (std::size_t at = 0; at < body.size(); at += size) {
        // The taker here always returns true, so the bool inside a successful result tells nothing
        // and only the error is looked at. After an error finish() isn't called.
        if (auto fed = splitter.feed(body.substr(at, size), take); !fed) {
            out.failure = fed.error();
            return out;
        }
    }
    // A last line without a line feed can only come from here: of "data: a\ndata: b", feed() gives
    // "data: a" and finish() gives "data: b".
    if (auto finished = splitter.finish(take); !finished) {
        out.failure = finished.error();
    }
    return out;
}

TEST(FeedLines, LinesEndAtLineFeedsWhateverPiecesTheBodyComesIn) {
    const std::string long_line(3 * api::feed_read_buffer + 5, 'x');
    struct Case {
        std::string name;
        std::string body;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"plain", "event: activity\ndata: {}\n\n", {"event: activity", "data: {}", ""}},
        {"carriage returns", "data: a\r\n\r\n", {"data: a", ""}},
        {"a carriage return alone stays", "data: a\rb\n", {"data: a\rb"}},
        {"the last line without a line feed", "data: a\ndata: b", {"data: a", "data: b"}},
        {"a line longer than the read buffer, whole", "data: " + long_line + "\n", {"data: " + long_line}},
        {"UTF-8 cut between pieces", "data: caf\xc3\xa9 \xe2\x80\x94\n", {"data: caf\xc3\xa9 \xe2\x80\x94"}},
    };
    for (const Case& c : cases) {
        // The small steps cut where it hurts. Step 1 parts each "\r\n"; step 2 parts the two bytes
        // of "é" (offsets 9 and 10); step 7 parts the dash after its second byte (offset 13). The
        // bytes therefore can't be judged as UTF-8 piece by piece.
        for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(step));
            const Split got = split(c.body, step);
            // The message is evaluated only when the check fails, which is just when there is a
            // failure to dereference.
            EXPECT_FALSE(got.failure) << *got.failure;
            EXPECT_EQ(got.lines, c.lines);
        }
    }
}

TEST(FeedLines, ALineTooLongOrNotUtf8IsAReadErrorAndNothingGrowsPastTheBound) {
    // A line of exactly the bound still passes, and its line feed doesn't count: 4194304 bytes
    // come as 64 pieces of 65536, and the line feed alone as the 65th.
    const std::string at_bound(api::longest_feed_line, 'x');
    EXPECT_EQ(split(at_bound + "\n", 65536).lines.size(), 1U);

    api::LineSplitter splitter;
    std::size_t taken = 0;
    const api::LineSplitter::Take take = [&](std::string_view) { return ++taken, true; };
    ASSERT_TRUE(splitter.feed("data: ok\n" + at_bound, take));
    // The held line is already at the bound and has no line feed yet. One more byte must fail at
    // once, without waiting for the line to end, or a line that never ends would grow in memory.
    const auto over = splitter.feed("y", take);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the event stream sent a line longer than 4194304 bytes");
    EXPECT_EQ(taken, 1U);

    // All three lines come in one piece, yet the first is still handed over, and the one after the
    // bad line isn't.
    const Split broken = split("data: ok\ndata: \xff\xfe\ndata: later\n", 0);
    EXPECT_EQ(broken.lines, std::vector<std::string>{"data: ok"});
    EXPECT_EQ(broken.failure, "the event stream sent a line that is not UTF-8");
}

TEST(FeedLines, ATakerThatStopsEndsTheSplittingThere) {
    api::LineSplitter splitter;
    std::vector<std::string> seen;
    const auto went_on = splitter.feed("a\nb\nc\n", [&](std::string_view line) {
        seen.emplace_back(line);
        return line != "b";
    });
    ASSERT_TRUE(went_on);
    // Stopping is no error: the result holds a value, and that value is false.
    EXPECT_FALSE(*went_on);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(FeedLines, DataLinesCarryTheNameThatTheLinesBeforeThemSet) {
    // One reader goes through the whole table, so each step depends on the names set by the steps
    // before it and their order matters.
    api::EventLines events;
    struct Step {
        std::string line;
        std::optional<std::pair<std::string, std::string>> data; // name and payload
    };
    const std::vector<Step> steps = {
        {"data: {\"a\":1}  ", std::pair{"", "{\"a\":1}"}},
        {"event:activity", std::nullopt},
        {"data:one", std::pair{"activity", "one"}},
        {"data: two", std::pair{"activity", "two"}}, // not joined with the line before
        {"event:  activity  ", std::nullopt},
        {"data:", std::pair{"activity", ""}},
        {": ping", std::nullopt},
        {"id: 7", std::nullopt},
        {"retry: 10", std::nullopt},
        {"data", std::nullopt},
        {"data: three", std::pair{"activity", "three"}},
        {"", std::nullopt},
        {"data: unnamed", std::pair{"", "unnamed"}},
        {"event: model", std::nullopt},
        {"data: \"en-us\"", std::pair{"model", "\"en-us\""}},
        {"event:", std::nullopt},
        {"data: x", std::pair{"", "x"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        const auto data = events.read(step.line);
        // This has to be an ASSERT: past it, a payload that was read means step.data holds one
        // too, and it is dereferenced below.
        ASSERT_EQ(data.has_value(), step.data.has_value());
        if (data) {
            EXPECT_EQ(data->name, step.data->first);
            EXPECT_EQ(data->payload, step.data->second);
        }
    }
}

} // namespace
