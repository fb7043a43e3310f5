/*
 * Pins down the line format shared with the speech helper, in both directions and without running
 * a process. request_line turns a request into one JSON line, which goes out compact and with its
 * keys in a fixed order. parse_event is more lenient about form: key order, unknown keys and the
 * line ending don't matter. It is strict about content, though, and a line with a missing or
 * wrongly typed field yields nothing rather than a half-filled event.
 */
#include "server/stt/protocol.hpp"

#include <gtest/gtest.h>

using namespace varnel_server::stt;
namespace ev = varnel_server::stt::event;

TEST(SttRequestLine, KeysInOrderCompactWithLineFeed) {
    EXPECT_EQ(request_line(SttRequest::start("c1")), "{\"t\":\"start\",\"id\":\"c1\"}\n");
    EXPECT_EQ(request_line(SttRequest::audio("c1", "AAEC")),
              "{\"t\":\"audio\",\"id\":\"c1\",\"pcm\":\"AAEC\"}\n");
    EXPECT_EQ(request_line(SttRequest::audio("c1", "")), "{\"t\":\"audio\",\"id\":\"c1\",\"pcm\":\"\"}\n");
    EXPECT_EQ(request_line(SttRequest::end("c1")), "{\"t\":\"end\",\"id\":\"c1\"}\n");
}

TEST(SttRequestLine, IdIsEscapedAsAJsonString) {
    // The quote, the backslash and the line feed are all escaped. A raw line feed would split the
    // request into two lines.
    EXPECT_EQ(request_line(SttRequest::start("a\"b\\c\nd")),
              "{\"t\":\"start\",\"id\":\"a\\\"b\\\\c\\nd\"}\n");
    // The line stays one line and valid UTF-8 whatever the id holds.
    EXPECT_EQ(request_line(SttRequest::end(std::string("x\xff", 2))),
              "{\"t\":\"end\",\"id\":\"x\xef\xbf\xbd\"}\n");
}

TEST(SttEventLine, WellFormedEvents) {
    struct Case {
        const char* line;
        SttEvent event;
    };
    // For progress, null and a missing field mean the same. The phase is kept as text, so an
    // unknown one such as thinking still passes, and a whole number is accepted as a fraction.
    const Case cases[] = {
        {R"({"t":"final","id":"c1","text":"hello","ms":12})", ev::Final{"c1", "hello"}},
        {R"({"ms":12,"text":"hello","id":"c1","t":"final"})", ev::Final{"c1", "hello"}},
        {"{\"t\":\"final\",\"id\":\"c1\",\"text\":\"hello\"}\r\n", ev::Final{"c1", "hello"}},
        {"{\"t\":\"final\",\"id\":\"c1\",\"text\":\"hello\"}\r", ev::Final{"c1", "hello"}},
        {R"({"t":"partial","id":"c1","text":"hel","extra":[1,{}]})", ev::Partial{"c1", "hel"}},
        {R"({"t":"ready","model":"en-us"})", ev::Ready{"en-us"}},
        {R"({"t":"error","message":"model load failed: gone"})",
         ev::Error{std::nullopt, "model load failed: gone"}},
        {R"({"t":"error","id":null,"message":"model load failed: gone"})",
         ev::Error{std::nullopt, "model load failed: gone"}},
        {R"({"t":"error","id":"c1","message":"process failed: x"})", ev::Error{"c1", "process failed: x"}},
        {R"({"t":"progress"})", ev::Progress{}},
        {R"({"t":"progress","phase":null,"fraction":null,"totalBytes":null})", ev::Progress{}},
        {R"({"t":"progress","phase":"downloading","fraction":0.5,"totalBytes":600000000})",
         ev::Progress{"downloading", 0.5, 600000000}},
        {R"({"t":"progress","phase":"thinking","fraction":1})", ev::Progress{"thinking", 1.0, std::nullopt}},
    };
    for (const auto& c : cases) {
        // The expected event is wrapped in an optional so that a line that wasn't parsed shows up
        // as a difference.
        EXPECT_EQ(parse_event(c.line), std::optional<SttEvent>(c.event)) << c.line;
    }
}

TEST(SttEventLine, BadLinesAreNothing) {
    // Each line breaks one rule: start is a request and no event, an error may lack its id but not
    // have a number there, totalBytes must be a whole number not below zero, and a repeated key,
    // invalid UTF-8 or text after the object spoils the line.
    const char* const lines[] = {
        "",
        "garbage",
        "[1,2]",
        R"("final")",
        R"({"id":"c1","text":"x"})",
        R"({"t":5})",
        R"({"t":"start","id":"c1"})",
        R"({"t":"ready"})",
        R"({"t":"ready","model":null})",
        R"({"t":"final","id":"c1"})",
        R"({"t":"final","id":"c1","text":3})",
        R"({"t":"partial","text":"x"})",
        R"({"t":"error","id":"c1"})",
        R"({"t":"error","id":7,"message":"x"})",
        R"({"t":"progress","totalBytes":1.5})",
        R"({"t":"progress","totalBytes":"100"})",
        R"({"t":"progress","totalBytes":-1})",
        R"({"t":"progress","fraction":"half"})",
        R"({"t":"progress","phase":1})",
        R"({"t":"final","id":"c1","text":"a","text":"b"})",
        "{\"t\":\"final\",\"id\":\"c1\",\"text\":\"\xff\"}",
        R"({"t":"final","id":"c1","text":"x"} trailing)",
    };
    for (const char* line : lines) {
        EXPECT_EQ(parse_event(line), std::nullopt) << line;
    }
}
