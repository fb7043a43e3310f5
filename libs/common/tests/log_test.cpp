/*
 * Pins down the exact text of log lines and field values, which levels a filter lets through for a
 * target, and which fields a span hands to its events. The line, value and filter tests pass fixed
 * arguments and compare results, with no logger installed. The span test takes the whole path
 * instead: it installs a filter and a collecting function, opens a span inside another, records
 * fields, and reads what the events produced.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>
#include <mutex>

namespace vlog = varnel::log;
using vlog::Level;

TEST(LogLine, Format) {
    EXPECT_EQ(vlog::line("2026-01-31T09:05:00.042Z", Level::info, "server", {}, {},
                         "varnel-server on http://127.0.0.1:8787"),
              "2026-01-31T09:05:00.042Z INFO [server] varnel-server on http://127.0.0.1:8787\n");
    // With no fields and an empty message the line ends right after the bracket, without a
    // trailing space.
    EXPECT_EQ(vlog::line("T", Level::warn, "http", {}, {}, ""), "T WARN [http]\n");
    // An event field overrides a span field of the same name and keeps its position.
    EXPECT_EQ(
        vlog::line("T", Level::debug, "http", {{"route", "direct"}, {"id", "7"}}, {{"route", "relay"}}, "m"),
        "T DEBUG [http] route=relay id=7 m\n");
}

TEST(LogValues, Texts) {
    // A whole number held as a double keeps its ".0", so it still reads as a floating-point value.
    EXPECT_EQ(vlog::value_text(1.0), "1.0");
    EXPECT_EQ(vlog::value_text(0.25), "0.25");
    EXPECT_EQ(vlog::value_text(true), "true");
    // The largest 64-bit unsigned value, 2^64 - 1; a detour through a signed integer or a double
    // would change its digits.
    EXPECT_EQ(vlog::value_text(std::uint64_t{18446744073709551615u}), "18446744073709551615");
    const std::uint8_t bytes[] = {0x0a, 0xff};
    EXPECT_EQ(vlog::value_text(std::span<const std::uint8_t>(bytes)), "[0a ff]");
}

TEST(LogFilter, LongestTargetWins) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool enabled;
    };
    // The rows with http=debug and h=error give both orders, so the result cannot depend on which
    // directive comes last. "server=off,info" silences even an error there, although a bare level
    // follows.
    const Case cases[] = {
        {"info", Level::info, "server", true},
        {"info", Level::debug, "server", false},
        {"debug", Level::debug, "http", true},
        {"warn,http=debug", Level::debug, "http", true},
        {"warn,http=debug", Level::info, "server", false},
        {"http=debug,h=error", Level::debug, "http", true},
        {"h=error,http=debug", Level::debug, "http", true},
        {"h=error", Level::warn, "hermes", false},
        {"off", Level::error, "server", false},
        {"server=off,info", Level::error, "server", false},
        {"server=trace", Level::info, "stt", false}, // no directive matches: nothing is enabled
    };
    for (const auto& c : cases) {
        auto filter = vlog::Filter::parse(c.filter);
        ASSERT_TRUE(filter) << c.filter;
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
    }
    // An unknown level after a target, a bare word that is no level, and an empty target each fail
    // the whole filter.
    for (const char* bad : {"server=loud", "verbose", "=info"}) {
        EXPECT_FALSE(vlog::Filter::parse(bad)) << bad;
    }
}

TEST(LogSpans, FieldsComeFromEnabledSpansOnly) {
    std::vector<std::string> lines;
    std::mutex m;
    // The view is copied into a string of its own, so the collected lines do not depend on how
    // long the caller's text lives.
    vlog::install(vlog::Filter::parse("info,captures=debug").value(), [&](Level, std::string_view line) {
        std::lock_guard lock(m);
        lines.emplace_back(line);
    });
    const auto request = vlog::Span::open(Level::debug, "http", {{"req", "1"}}); // disabled: no fields
    auto capture = vlog::Span::open(Level::debug, "captures", {{"capture", "abcd1234"}}, request);
    // Recording a new name appends it, while recording capture again replaces its value in place;
    // the expected line therefore has capture before seq.
    capture.record("seq", "3");
    capture.record("capture", "ffff0000");
    vlog::event(Level::info, "captures", capture, {vlog::field("bytes", 640)}, "chunk");
    // The event's own target decides: server falls under the bare info, so this is hidden although
    // its span is enabled.
    vlog::event(Level::debug, "server", capture, {}, "hidden");
    // Done before the ASSERT, which may leave the test early, because the lambda above refers to
    // the locals lines and m.
    vlog::install(vlog::Filter::at(Level::info));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" INFO [captures] capture=ffff0000 seq=3 bytes=640 chunk\n"), std::string::npos)
        << lines[0];
    // The search ignores what precedes the level; the size leaves exactly 24 characters for it,
    // the length of the time stamp.
    EXPECT_EQ(lines[0].size(),
              std::string("2026-01-31T09:05:00.042Z").size() +
                  std::string(" INFO [captures] capture=ffff0000 seq=3 bytes=640 chunk\n").size());
}

TEST(LogLine, ControlCharactersInValuesAndMessagesAreEscaped) {
    struct Case {
        std::string text;
        std::string written;
    };
    // The length 8 keeps the NUL inside the string, where a plain literal would end at "nul". The
    // last two rows pass unchanged: printable text, UTF-8 letters and a backslash already in the
    // text are not escaped.
    const Case cases[] = {
        {"two\nlines", "two\\nlines"},
        {"back\rover", "back\\rover"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {"2026-01-31T09:05:00Z ERROR [http] forged", "2026-01-31T09:05:00Z ERROR [http] forged"},
        {"plain café \\n", "plain café \\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vlog::line("T", Level::info, "http", {}, {{"device", c.text}}, c.text),
                  "T INFO [http] device=" + c.written + " " + c.written + "\n");
    }
    // The loop covers event fields and messages; this covers a span field.
    EXPECT_EQ(vlog::line("T", Level::info, "http", {{"name", "a\nb"}}, {}, ""), "T INFO [http] name=a\\nb\n");
}
