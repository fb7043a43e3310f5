/*
 * Checks that the event stream parser gives the same events however the body is cut into pieces.
 * The helper feeds one piece, takes events from next() until none is left, then feeds the
 * following piece, so the parser has to keep unfinished lines and events between calls. The
 * expected lists also fix the line endings, the default name "message" and the tails that are
 * dropped.
 */
#include "server/hermes/sse_events.hpp"

#include <gtest/gtest.h>

namespace sse = varnel_server::hermes::sse;
using sse::SseEvent;

namespace {

// Feeds the body in pieces cut at every `cut` bytes (0: whole) and collects the finished events.
std::vector<SseEvent> read(std::string_view body, std::size_t cut = 0) {
    sse::SseEvents events;
    std::vector<SseEvent> out;
    const std::size_t step = cut == 0 ? std::max<std::size_t>(body.size(), 1) : cut;
    for (std::size_t at = 0; at < body.size(); at += step) {
        events.feed(body.substr(at, step));
        while (auto event = events.next()) {
            out.push_back(std::move(*event));
        }
    }
    return out;
}

} // namespace

TEST(HermesSse, EventsComeOutTheSameHoweverTheBodyIsCut) {
    struct Case {
        std::string name;
        std::string body;
        std::vector<SseEvent> events;
    };
    const Case cases[] = {
        {"line feeds",
         "event: tool.started\ndata: {\"tool_name\":\"search\"}\n\n",
         {{"tool.started", R"({"tool_name":"search"})"}}},
        {"carriage return and line feed",
         "event: tool.started\r\ndata: {\"tool_name\":\"search\"}\r\n\r\n",
         {{"tool.started", R"({"tool_name":"search"})"}}},
        {"carriage returns alone", "event: a\rdata: x\r\rdata: y\r\r", {{"a", "x"}, {"message", "y"}}},
        {"data over two lines", "data: {\"a\":\ndata: 1}\n\n", {{"message", "{\"a\":\n1}"}}},
        {"no event name", "data: {}\n\n", {{"message", "{}"}}},
        {"the last event without its empty line is dropped",
         "data: one\n\ndata: two\n",
         {{"message", "one"}}},
        {"a line without its end is dropped", "data: one\n\ndata: two", {{"message", "one"}}},
        {"a byte-order mark before the first line",
         "\xEF\xBB\xBF"
         "event: e\ndata: x\n\n",
         {{"e", "x"}}},
        {"comments, other fields and empty data",
         ": keep-alive\nid: 4\nretry: 10\ndata\n\n: more\n\n",
         {{"message", ""}}},
        {"one space taken off the value, not two", "data:  x\nevent:e\n\n", {{"e", " x"}}},
        {"an empty line without data ends nothing but clears the name",
         "event: lost\n\ndata: x\n\n",
         {{"message", "x"}}},
        {"invalid bytes become replacement characters",
         "data: a\xff"
         "b\n\n",
         {{"message", "a\uFFFDb"}}},
    };
    for (const auto& c : cases) {
        // A cut of 1 parts a carriage return from its line feed and splits the three-byte mark, so
        // the parser must not count that pair as two line ends or decide on the mark too early.
        for (const std::size_t cut : {0, 1, 2, 3, 7}) {
            EXPECT_EQ(read(c.body, cut), c.events) << c.name << ", cut every " << cut;
        }
    }
}

TEST(HermesSse, AByteOrderMarkCountsOnlyOnTheFirstLine) {
    // The second mark becomes part of the field name, so that line is no "data" field. The empty
    // line after it then finds no data and ends no event, which leaves one.
    const auto events = read("data: x\n\n\xEF\xBB\xBF"
                             "data: y\n\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, "x");
}
