/*
 * Checks how request bodies and query strings are decoded into typed requests, and the exact text
 * that comes back when decoding fails. The decoders are called directly, with no server running.
 * Two helpers, one for JSON bodies and one for queries, reduce a decoding to "ok" or its failure
 * text, so that many rules can stand in tables of input and expected text. Further tests look into
 * the decoded values for trimming, defaults and rounding. The tables mostly compare whole texts,
 * so rewording a failure in the API means changing them too.
 */
#include "server/http/api/api.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace api = varnel_server::http::api;

namespace {

constexpr std::string_view uuid = "123e4567-e89b-12d3-a456-426614174000";

// The failure text of decoding `body` as T, or "ok".
template <class T> std::string body_failure(std::string_view body) {
    const auto decoded = api::from_json<T>(body);
    return decoded ? "ok" : decoded.error().to_string();
}

// The counterpart of body_failure for queries; the query is given without a leading question mark.
template <class Q> std::string query_failure(std::string_view query) {
    const auto decoded = api::from_query<Q>(query);
    return decoded ? "ok" : decoded.error().to_string();
}

// Builds inputs that sit right at a limit or one past it. `times` counts copies, so a two-byte
// character repeated 64 times is 64 characters but 128 bytes.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Adds the quotes and escapes nothing, so a quote or a control character in `s` would break the
// JSON, and a backslash would start an escape.
std::string quoted_json(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// `decode` is a std::function from text to text, so one table can mix requests of different types.
struct BodyCase {
    std::string name;
    std::function<std::string(std::string_view)> decode;
    std::string body;
    std::string failure; // "ok" when the body decodes
};

const auto message = body_failure<api::SendMessageRequest>;
const auto capture = body_failure<api::CreateCaptureRequest>;
const auto mark_read = body_failure<api::MarkReadRequest>;
const auto rename_body = body_failure<api::RenameConversationRequest>;
const auto approval = body_failure<api::AnswerApprovalRequest>;
const auto end_capture = body_failure<api::EndCaptureRequest>;

// `extra` goes in before the closing brace, so it must be empty or begin with a comma. It may
// repeat a key: with a second startedAt in `extra`, the body holds two, and the later one is the
// one that is checked.
std::string capture_with(std::string_view extra) {
    return R"({"id":")" + std::string(uuid) + R"(","startedAt":"2026-10-15T09:30:00Z")" + std::string(extra) +
           "}";
}

} // namespace

TEST(ApiBodies, MalformedAndMisshapenBodiesGiveTheirTexts) {
    // An empty body counts as {}. A null text counts as absent, yet a null place inside location
    // is a value of the wrong kind. Failures carry the path to the value, with dots for object
    // keys and brackets for list positions, as in location.place and captureIds[1]. A location may
    // also be a list of exactly two, the place and then the time. For the id limit, 999 copies
    // with a trailing comma and one last "a" make 1000.
    const BodyCase cases[] = {
        {"empty body is an empty object", mark_read, "", "ok"},
        {"empty body lacks text", message, "", "missing field `text`"},
        {"array", message, "[]", "the body must be a JSON object"},
        {"null", message, "null", "the body must be a JSON object"},
        {"string", message, R"("hi")", "the body must be a JSON object"},
        {"number", message, "5", "the body must be a JSON object"},
        {"null text is absent", message, R"({"text":null})", "missing field `text`"},
        {"later value wins", message, R"({"text":5,"text":"hi"})", "ok"},
        {"later null wins and is absent", message, R"({"text":"hi","text":null})", "missing field `text`"},
        {"extra nested key ignored", message, R"({"x":{"y":[1,{"z":null}]},"text":"hi"})", "ok"},
        {"wrong kind", message, R"({"text":5})", "text: invalid type: integer `5`, expected a string"},
        {"lone surrogate escape refused", message, R"({"text":"a\ud800b"})",
         "malformed JSON: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must "
         "be "
         "followed by U+DC00..U+DFFF; last read: '\"a\\ud800b' at line 1 column 17"},
        {"invalid UTF-8 refused", message, "{\"text\":\"a\xff\"}",
         "malformed JSON: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last "
         "read: "
         "'\"a\uFFFD' at line 1 column 11"},
        {"place alone", message, R"({"text":"hi","location":{"place":"Home"}})",
         "location: missing field `at`"},
        {"null place", message, R"({"text":"hi","location":{"place":null,"at":"2026-10-15T09:30:00Z"}})",
         "location.place: invalid type: null, expected a string"},
        {"location array", message, R"({"text":"hi","location":["Home","2026-10-15T09:30:00Z"]})", "ok"},
        {"location array short", message, R"({"text":"hi","location":["Home"]})",
         "location: invalid length 1, expected struct Location with 2 elements"},
        {"location array empty", message, R"({"text":"hi","location":[]})",
         "location: invalid length 0, expected struct Location with 2 elements"},
        {"location array long", message, R"({"text":"hi","location":["Home","2026-10-15T09:30:00Z",1]})",
         "location: invalid length 3, expected fewer elements in array"},
        {"location array bad place", message, R"({"text":"hi","location":[" ","2026-10-15T09:30:00Z"]})",
         "location[0]: must not be empty"},
        {"location string", message, R"({"text":"hi","location":"Home"})",
         "location: invalid type: string \"Home\", expected struct Location"},
        {"location place too long", message,
         R"({"text":"hi","location":{"at":"2026-10-15T09:30:00Z","place":")" + std::string(65, 'p') + "\"}}",
         "location.place: at most 64 characters"},
        {"ids with a number", mark_read, R"({"captureIds":["a",7]})",
         "captureIds[1]: invalid type: integer `7`, expected a string"},
        {"1000 ids", mark_read, R"({"captureIds":[)" + repeated(R"("a",)", 999) + R"("a"]})", "ok"},
        {"1001 ids", mark_read, R"({"captureIds":[)" + repeated(R"("a",)", 1000) + R"("a"]})",
         "captureIds: at most 1000 ids"},
        {"first failure in written order", message, R"({"device":5,"text":7})",
         "device: invalid type: integer `5`, expected a string"},
        {"choice word", approval, R"({"choice":"session"})", "ok"},
        {"choice case", approval, R"({"choice":"ONCE"})",
         "choice: unknown variant `ONCE`, expected one of `once`, `session`, `always`, `deny`"},
        {"choice missing", approval, R"({"id":")" + std::string(uuid) + "\"}", "missing field `choice`"},
        {"chunk count missing", end_capture, R"({"hold":true})", "missing field `chunkCount`"},
        {"flag of wrong kind", end_capture, R"({"chunkCount":1,"steer":"yes"})",
         "steer: invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decode(c.body), c.failure) << c.name;
    }
}

TEST(ApiBodies, MalformedJsonNamesLineAndColumn) {
    struct Case {
        std::string body, position;
    };
    // Columns count from 1 and point at the character that broke the parse, or just past the end
    // of a body cut short. In the first row the brace after the trailing comma is character 14. In
    // the last row the brackets start at column 6, so column 133 is the 128th of them.
    const Case cases[] = {
        {R"({"text":"hi",})", " at line 1 column 14"},    // trailing comma
        {"{\"text\":\"hi\"}\n x", " at line 2 column 2"}, // trailing characters
        {"{\"text\":\n\"hi", " at line 2 column 4"},      // cut short
        {"{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}", " at line 1 column 133"},
    };
    for (const auto& c : cases) {
        const auto text = message(c.body);
        // The wording between the prefix and the position is left open.
        EXPECT_TRUE(text.starts_with("malformed JSON: ")) << text;
        EXPECT_TRUE(text.ends_with(c.position)) << text;
    }
    // The deepest nesting accepted: 127 arrays inside the body's own object make 128 levels. One
    // array more is what fails at column 133 above.
    EXPECT_EQ(message("{\"a\":" + std::string(127, '[') + std::string(127, ']') + ",\"text\":\"hi\"}"), "ok");
}

TEST(ApiBodies, TextsAreTrimmedAndCountedInCharacters) {
    const auto sent = [](std::string_view text_json) {
        return api::from_json<api::SendMessageRequest>(R"({"text":)" + std::string(text_json) + "}");
    };
    EXPECT_EQ(sent(R"("  hello  ")")->text.str(), "hello");
    // Trimming goes beyond ASCII: a no-break space, a zero-width no-break space and an ideographic
    // space are removed.
    EXPECT_EQ(sent("\"\u00a0\ufeffhi\u3000\"")->text.str(), "hi");
    EXPECT_EQ(sent("\"\u0085hi\"")->text.str(), "\u0085hi"); // U+0085 is no blank
    // The raw string leaves \t, \n and \r to the JSON parser, so they are real blanks by the time
    // the text is trimmed, and nothing remains.
    EXPECT_EQ(sent(R"(" \t\n\r ")").error().to_string(), "text: must not be empty");
    const auto wide = repeated("\u00e9", 20000); // 40000 bytes
    EXPECT_TRUE(sent(quoted_json(wide)));
    // One more makes 20001 characters. The limit is not on bytes, as the 40000 above pass.
    EXPECT_EQ(sent(quoted_json(wide + "\u00e9")).error().to_string(), "text: at most 20000 characters");

    // A title may be empty after trimming, unlike the text of a message.
    EXPECT_EQ(rename_body(R"({"title":"   "})"), "ok");
    EXPECT_EQ(api::from_json<api::RenameConversationRequest>(R"({"title":"  x "})")->title.str(), "x");
    EXPECT_EQ(rename_body(R"({"title":")" + repeated("\u00e9", 120) + "\"}"), "ok");
    EXPECT_EQ(rename_body(R"({"title":")" + repeated("t", 121) + "\"}"), "title: at most 120 characters");
}

// A missing device takes the default of its request: "desktop" for messages and approvals,
// "unknown" for captures. For messages and captures null does the same. An empty string in a
// message counts as given and stays empty.
TEST(ApiBodies, DevicesDefaultByRoute) {
    const auto device_of_message = [](std::string_view body) {
        return api::from_json<api::SendMessageRequest>(body)->device.str();
    };
    EXPECT_EQ(device_of_message(R"({"text":"hi"})"), "desktop");
    EXPECT_EQ(device_of_message(R"({"text":"hi","device":null})"), "desktop");
    EXPECT_EQ(device_of_message(R"({"text":"hi","device":""})"), "");
    EXPECT_EQ(device_of_message(R"({"text":"hi","device":" w "})"), " w "); // not trimmed
    EXPECT_EQ(api::from_json<api::CreateCaptureRequest>(capture_with(""))->device.str(), "unknown");
    EXPECT_EQ(api::from_json<api::CreateCaptureRequest>(capture_with(R"(,"device":null)"))->device.str(),
              "unknown");
    EXPECT_EQ(api::from_json<api::AnswerApprovalRequest>(R"({"choice":"deny"})")->device.str(), "desktop");
    EXPECT_EQ(message(R"({"text":"hi","device":")" + repeated("\u00e9", 64) + "\"}"), "ok");
    EXPECT_EQ(message(R"({"text":"hi","device":")" + repeated("d", 65) + "\"}"),
              "device: at most 64 characters");
}

TEST(ApiBodies, CaptureFieldsAreChecked) {
    // The upper bound is 2^53 - 1; up to there a double holds whole numbers exactly. This tail is
    // shared by the failures for counts.
    const std::string expected = "expected a whole number from 0 to 9007199254740991";
    // Ids pass in upper or lower case but need their hyphens and take no braces. Counts must be
    // written as plain whole numbers: 10.0 and 1e3 are refused as floating point although their
    // values are whole, and 1e3 is reported as 1000.0.
    const BodyCase cases[] = {
        {"plain", capture, capture_with(""), "ok"},
        {"fraction", capture, capture_with(R"(,"startedAt":"2026-10-15T09:30:00.5Z")"), "ok"},
        {"long fraction", capture, capture_with(R"(,"startedAt":"2026-10-15T09:30:00.123456789123Z")"), "ok"},
        {"leap day", capture, capture_with(R"(,"startedAt":"2024-02-29T23:59:59Z")"), "ok"},
        {"upper-case id", capture,
         R"({"id":"123E4567-E89B-12D3-A456-426614174000","startedAt":"2026-10-15T09:30:00Z"})", "ok"},
        {"id without hyphens", capture,
         R"({"id":"123e4567e89b12d3a456426614174000","startedAt":"2026-10-15T09:30:00Z"})",
         "id: expected a UUID (8-4-4-4-12 hex digits)"},
        {"braced id", capture,
         R"({"id":"{123e4567-e89b-12d3-a456-42661417400}","startedAt":"2026-10-15T09:30:00Z"})",
         "id: expected a UUID (8-4-4-4-12 hex digits)"},
        {"id of wrong kind", capture, R"({"id":1,"startedAt":"2026-10-15T09:30:00Z"})",
         "id: invalid type: integer `1`, expected a string"},
        {"conversation id", capture, capture_with(R"(,"conversationId":"nope")"),
         "conversationId: expected a UUID (8-4-4-4-12 hex digits)"},
        {"largest count", capture, capture_with(R"(,"audioBytes":9007199254740991)"), "ok"},
        {"count too large", capture, capture_with(R"(,"audioBytes":9007199254740992)"),
         "audioBytes: invalid value: integer `9007199254740992`, " + expected},
        {"negative count", capture, capture_with(R"(,"audioBytes":-1)"),
         "audioBytes: invalid value: integer `-1`, " + expected},
        {"count with fraction", capture, capture_with(R"(,"audioBytes":10.0)"),
         "audioBytes: invalid type: floating point `10.0`, " + expected},
        {"count with exponent", capture, capture_with(R"(,"audioBytes":1e3)"),
         "audioBytes: invalid type: floating point `1000.0`, " + expected},
        {"count as text", capture, capture_with(R"(,"audioBytes":"5")"),
         "audioBytes: invalid type: string \"5\", " + expected},
        {"flags", capture, capture_with(R"(,"queued":true,"cutShort":false)"), "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decode(c.body), c.failure) << c.name;
    }

    const std::string timestamp_failure =
        "startedAt: expected an ISO-8601 UTC timestamp, like 2026-10-15T09:30:00.000Z";
    // Some of these fail for their form, such as a missing Z, an offset in its place or a dot
    // without digits. Others fail because the date or time does not exist, such as 30 February,
    // hour 24 or second 60, so a check of the shape alone would not be enough.
    for (const std::string_view bad :
         {"2026-10-15T09:30:00", "2026-10-15T09:30:00.Z", "2026-10-15 09:30:00Z", "2026-10-15T09:30:00+00:00",
          "2026-02-30T09:30:00Z", "2026-10-15T23:59:60Z", "2026-10-15T24:00:00Z", "2026-13-01T00:00:00Z",
          "2026-10-15t09:30:00Z", "2026-10-15T09:30:00.5", "2026-10-15T09:30:00.5ZZ", "",
          "2026-10-15T09:3a:00Z"}) {
        EXPECT_EQ(capture(capture_with(R"(,"startedAt":)" + quoted_json(bad))), timestamp_failure) << bad;
    }

    // One body with several fields shows what is kept: the timestamp stays as sent, zeros
    // included, while the place from the list form is trimmed to "Home".
    const auto decoded = api::from_json<api::CreateCaptureRequest>(capture_with(
        R"(,"startedAt":"2026-10-15T09:30:00.000000Z","audioBytes":42,"location":["  Home ","2026-10-15T09:30:00Z"])"));
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->started_at.str(), "2026-10-15T09:30:00.000000Z"); // kept as written
    EXPECT_EQ(decoded->audio_bytes->value(), 42);
    EXPECT_EQ(decoded->location->place.str(), "Home");
    EXPECT_FALSE(decoded->conversation_id);
}

// A missing list is told apart from a given one: capture_ids stays unset, and `read` defaults to
// true. A given list keeps its order, "b" before "a".
TEST(ApiBodies, EmptyMarkReadReadsEverything) {
    const auto request = api::from_json<api::MarkReadRequest>("{}");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->capture_ids);
    EXPECT_TRUE(request->read);
    const auto listed = api::from_json<api::MarkReadRequest>(R"({"captureIds":["b","a"],"read":false})");
    EXPECT_EQ(listed->capture_ids->ids(), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(listed->read);
}

// A repeated key is refused here, even with the same value twice, unlike in a JSON body, where the
// later value wins.
TEST(ApiQueries, QueriesDecodeByFormRules) {
    struct Case {
        std::string name;
        std::function<std::string(std::string_view)> decode;
        std::string query, failure;
    };
    const auto events = query_failure<api::EventsQuery>;
    const auto chunks = query_failure<api::ChunkQuery>;
    const auto conversations = query_failure<api::ConversationsQuery>;
    const auto usage = query_failure<api::UsageQuery>;
    const std::string whole = ", expected a whole number from 0 to 9007199254740991";
    const std::string hours_range = "hours: expected a number of hours from 0 to 10000000";
    // In a query "+" means a blank and "%2B" a plus, so hours=%2B1 is read as "+1" and passes,
    // while hours=+1 is read as " 1" and fails. seq is stricter and refuses "+5" as well. The
    // words nan and inf and the number 1e400 get past the parsing of hours and then fail its
    // range. A seq of 2^53 is reported as an integer, but 2^64 no longer fits 64 bits and is
    // reported as a string.
    const Case cases[] = {
        {"unknown key skipped", events, "hours=1&foo=bar", "ok"},
        {"repeated key", events, "hours=1&hours=2", "duplicate field `hours`"},
        {"not a number", events, "hours=x", "hours: invalid float literal"},
        {"empty number", events, "hours=", "hours: cannot parse float from empty string"},
        {"largest hours", events, "hours=10000000", "ok"},
        {"too many hours", events, "hours=10000000.5", hours_range},
        {"negative hours", events, "hours=-1", hours_range},
        {"not a number word", events, "hours=nan", hours_range},
        {"infinity", events, "hours=inf", hours_range},
        {"huge exponent", events, "hours=1e400", hours_range},
        {"plus sign", events, "hours=%2B1", "ok"},
        {"plus is a blank", events, "hours=+1", "hours: invalid float literal"},
        {"hex", events, "hours=0x10", "hours: invalid float literal"},
        {"no query", events, "", "ok"},
        {"seq missing", chunks, "", "missing field `seq`"},
        {"seq zero", chunks, "seq=0", "ok"},
        {"seq signed", chunks, "seq=%2B5", "seq: invalid value: string \"+5\"" + whole},
        {"seq space", chunks, "seq=+5", "seq: invalid value: string \" 5\"" + whole},
        {"seq empty", chunks, "seq=", "seq: invalid value: string \"\"" + whole},
        {"seq negative", chunks, "seq=-1", "seq: invalid value: string \"-1\"" + whole},
        {"seq fraction", chunks, "seq=5.0", "seq: invalid value: string \"5.0\"" + whole},
        {"seq 2^53", chunks, "seq=9007199254740992",
         "seq: invalid value: integer `9007199254740992`" + whole},
        {"seq beyond 64 bits", chunks, "seq=18446744073709551616",
         "seq: invalid value: string \"18446744073709551616\"" + whole},
        {"archive word", conversations, "archived=all", "ok"},
        {"archive word case", conversations, "archived=ALL",
         "archived: unknown variant `ALL`, expected one of `active`, `archived`, `all`"},
        {"conversations repeated hours", conversations, "hours=1&hours=1", "duplicate field `hours`"},
        {"day", usage, "since=2024-02-29", "ok"},
        {"short day", usage, "since=2026-1-5", "since: expected a day, YYYY-MM-DD"},
        {"unreal day", usage, "since=2026-02-30", "since: expected a day, YYYY-MM-DD"},
        {"day with time", usage, "since=2026-02-03T00", "since: expected a day, YYYY-MM-DD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decode(c.query), c.failure) << c.name << ": " << c.query;
    }
}

TEST(ApiQueries, ValuesAndDefaults) {
    // %73 is an "s": keys are decoded before they are matched.
    EXPECT_EQ(api::from_query<api::EventsQuery>("hour%73=2")->hours->value(), 2.0);
    EXPECT_FALSE(api::from_query<api::EventsQuery>("")->hours);
    EXPECT_EQ(api::from_query<api::ChunkQuery>("seq=007")->seq, 7);
    const auto listed = api::from_query<api::ConversationsQuery>("");
    // Listing conversations falls back to 24 hours and to the active ones, where the events query
    // leaves its hours unset.
    EXPECT_EQ(listed->hours.value(), 24.0);
    EXPECT_EQ(listed->archived, api::ArchiveFilter::active);
    EXPECT_EQ(api::from_query<api::ConversationsQuery>("archived=archived&hours=1.5")->archived,
              api::ArchiveFilter::archived);
    EXPECT_EQ(api::from_query<api::UsageQuery>("since=2026-01-05")->since->str(), "2026-01-05");
    // Too small for a double, this is read as 0, which is in range; the too large 1e400 is refused
    // in the table above.
    EXPECT_EQ(api::from_query<api::EventsQuery>("hours=1e-400")->hours->value(), 0.0);
}

// HealthQuery::parse gives a query and not a result that may fail: a repeated challenge is
// accepted and the first one counts, and a missing one gives an empty string.
TEST(ApiQueries, HealthChallengeIsTheFirstOne) {
    EXPECT_EQ(api::HealthQuery::parse("challenge=ab&challenge=cd").challenge, "ab");
    EXPECT_EQ(api::HealthQuery::parse("x=1").challenge, "");
    EXPECT_EQ(api::HealthQuery::parse("").challenge, "");
    EXPECT_EQ(api::HealthQuery::parse("challenge=a%62").challenge, "ab");
    EXPECT_EQ(api::HealthQuery::parse("challenge=a+b%2B").challenge, "a b+");
}

TEST(ApiQueries, HoursReachBackFromNow) {
    using namespace std::chrono;
    // The single millisecond shows that the fraction is kept, and gives the last case something to
    // take away: .001 becomes .000.
    const auto now = sys_days{2026y / October / 15} + 9h + 30min + 1ms;
    EXPECT_EQ(api::Hours::from("0")->since(now), "2026-10-15T09:30:00.001Z");
    EXPECT_EQ(api::Hours::from("1.5")->since(now), "2026-10-15T08:00:00.001Z");
    EXPECT_EQ(api::Hours::from("48")->since(now), "2026-10-13T09:30:00.001Z");
    // 1e-7 hours is 0.36 ms: rounded to none; 1.5e-7 hours is 0.54 ms: rounded to one.
    EXPECT_EQ(api::Hours::from("1e-7")->since(now), "2026-10-15T09:30:00.001Z");
    EXPECT_EQ(api::Hours::from("1.5e-7")->since(now), "2026-10-15T09:30:00.000Z");
}
