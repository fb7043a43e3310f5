/*
 * Pins down the wire form of relay frames in both directions: a four-byte big-endian length that
 * counts the JSON header alone, then the header, then the body up to the end of the bytes. One
 * table pairs headers with their exact JSON and drives both the encoding test and the round trip.
 * A second table pairs raw bytes with the frame they must decode to, or with nothing when they
 * must be refused. The encoder is held to one spelling for each header, while the decoder also
 * takes other key orders, white space and unknown keys.
 */
#include "relay-proto/frame.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace varnel_relay_proto;

namespace {

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Builds a frame without Frame::encode, so that the encoder is compared with something it did not
// produce. The body's length is written nowhere: {"t":"ok","rid":7} with the body "x" gives 00 00
// 00 12, the 18 header bytes and one more byte, 23 in all. The JSON is not checked here, which
// lets the decoding cases pass malformed headers.
Bytes prefixed(std::string_view json, std::string_view body = {}) {
    Bytes out;
    // Adding the body's length to this number would make the header seem to run on into the body.
    append_u32_be(out, static_cast<std::uint32_t>(json.size()));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// One header and the only JSON it may be encoded to. The tag comes first, an empty optional leaves
// its key out instead of writing null, and quiet is written only when true. Presence decides, not
// value: Error{0, "busy"} does write "rid":0, while an Error with std::nullopt writes no rid.
struct WireCase {
    Header header;
    std::string_view json;
};

// Every kind with every field, and the optional fields both present and absent.
const WireCase wire_cases[] = {
    {{Header::Hello{"acct-1"}}, R"({"t":"hello","accountId":"acct-1"})"},
    {{Header::Req{1, "dev-a"}}, R"({"t":"req","rid":1,"deviceId":"dev-a"})"},
    {{Header::Res{2}}, R"({"t":"res","rid":2})"},
    {{Header::Err{3, "unknown_device"}}, R"({"t":"err","rid":3,"error":"unknown_device"})"},
    {{Header::PairOpen{4}}, R"({"t":"pair_open","rid":4})"},
    {{Header::PairOpened{5, "ABC123", 1700000000000}},
     R"({"t":"pair_opened","rid":5,"code":"ABC123","expiresAt":1700000000000})"},
    {{Header::PairStep{6, "ABC123", PairStepKind::hello}},
     R"({"t":"pair_step","rid":6,"code":"ABC123","step":"hello"})"},
    {{Header::PairStep{6, "ABC123", PairStepKind::reveal}},
     R"({"t":"pair_step","rid":6,"code":"ABC123","step":"reveal"})"},
    {{Header::PairComplete{7, "ABC123", "Ann's Watch"}},
     R"({"t":"pair_complete","rid":7,"code":"ABC123","deviceName":"Ann's Watch"})"},
    {{Header::PairCompleted{8, "dev-b", "tok-b"}},
     R"({"t":"pair_completed","rid":8,"deviceId":"dev-b","deviceToken":"tok-b"})"},
    {{Header::PairDeliver{"ABC123"}}, R"({"t":"pair_deliver","code":"ABC123"})"},
    {{Header::PairCancel{"ABC123"}}, R"({"t":"pair_cancel","code":"ABC123"})"},
    {{Header::DeviceRevoke{9, "dev-c"}}, R"({"t":"device_revoke","rid":9,"deviceId":"dev-c"})"},
    {{Header::DeviceAdd{10, "Phone", "tok-d"}},
     R"({"t":"device_add","rid":10,"deviceName":"Phone","deviceToken":"tok-d"})"},
    {{Header::DeviceAdded{11, "dev-d"}}, R"({"t":"device_added","rid":11,"deviceId":"dev-d"})"},
    {{Header::Notify{"dev-e", "Reply", "Done.", "th-1", std::nullopt, std::nullopt, false}},
     R"({"t":"notify","deviceId":"dev-e","title":"Reply","body":"Done.","threadId":"th-1"})"},
    {{Header::Notify{"dev-e", "Approve?", "Run it", "th-2", "approval", "ap-1", true}},
     R"({"t":"notify","deviceId":"dev-e","title":"Approve?","body":"Run it","threadId":"th-2","category":"approval","approval":"ap-1","quiet":true})"},
    {{Header::Notify{"dev-e", "T", "B", "th-3", std::nullopt, "ap-2", false}},
     R"({"t":"notify","deviceId":"dev-e","title":"T","body":"B","threadId":"th-3","approval":"ap-2"})"},
    {{Header::Stream{12, "dev-f"}}, R"({"t":"stream","rid":12,"deviceId":"dev-f"})"},
    {{Header::Chunk{13}}, R"({"t":"chunk","rid":13})"},
    {{Header::End{14, std::nullopt}}, R"({"t":"end","rid":14})"},
    {{Header::End{14, "stream_failed"}}, R"({"t":"end","rid":14,"error":"stream_failed"})"},
    {{Header::Cancel{15}}, R"({"t":"cancel","rid":15})"},
    {{Header::Ok{18446744073709551615u}}, R"({"t":"ok","rid":18446744073709551615})"},
    {{Header::Error{std::nullopt, "bad_frame"}}, R"({"t":"error","error":"bad_frame"})"},
    {{Header::Error{0, "busy"}}, R"({"t":"error","rid":0,"error":"busy"})"},
    // Escapes: only what JSON requires, lower-case hex, and the solidus, DEL and non-ASCII written as they
    // are.
    {{Header::Hello{"q\"b\\t\tc\x01n\nr\rf\fb\bs/d\x7f\xc3\xa9\xe2\x80\xa6"}},
     "{\"t\":\"hello\",\"accountId\":\"q\\\"b\\\\t\\tc\\u0001n\\nr\\rf\\fb\\bs/d\x7f\xc3\xa9\xe2\x80\xa6\"}"},
    {{Header::Hello{std::string("\x00\x1f", 2)}}, R"({"t":"hello","accountId":"\u0000\u001f"})"},
};

} // namespace

// Compares whole byte strings, so a changed key order, an added space or upper-case hex in an
// escape fails even where the JSON would mean the same.
TEST(Frame, EncodesEveryKindByteForByte) {
    for (const auto& [header, json] : wire_cases) {
        const Frame frame{header, bytes("body")};
        // EXPECT lets the loop go on to the other rows after a mismatch, and the streamed JSON
        // tells which row failed.
        EXPECT_EQ(frame.encode(), prefixed(json, "body")) << json;
        const Frame empty{header, {}};
        // An empty body leaves no mark: the frame ends with the last byte of the header.
        EXPECT_EQ(empty.encode(), prefixed(json)) << json;
    }
}

// Compares frames as values and not as bytes, so a header field lost on the way back shows. It
// walks the same rows as the test above, so a kind added to the table is covered in both
// directions.
TEST(Frame, DecodesWhatItEncodes) {
    for (const auto& [header, json] : wire_cases) {
        const Frame frame{header, bytes("\x00\x00\x00\x02{}")};
        const auto decoded = Frame::decode(frame.encode());
        // ASSERT leaves the test at once, because the next line dereferences the result.
        ASSERT_TRUE(decoded) << json;
        EXPECT_EQ(*decoded, frame) << json;
    }
}

// Spells the frame out without prefixed or append_u32_be, so a wrong byte order shared by the
// encoder and those helpers would still fail here. 0x12 is 18, the length of {"t":"ok","rid":7};
// the three body bytes are not counted in it, and the whole is 4 + 18 + 3 = 25 bytes.
TEST(Frame, LayoutOfTheOkExample) {
    const Frame frame{{Header::Ok{7}}, bytes("abc")};
    const Bytes expected = {0x00, 0x00, 0x00, 0x12, '{', '"', 't', '"', ':', '"', 'o', 'k', '"',
                            ',',  '"',  'r',  'i',  'd', '"', ':', '7', '}', 'a', 'b', 'c'};
    EXPECT_EQ(frame.encode(), expected);
}

namespace {

// Arrays inside arrays with nothing in the innermost: nested(3) is [[[]]]. As the value of a key
// it adds its levels to that of the header object, so nested(126) makes 127 levels in all.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

struct DecodeCase {
    std::string_view name;
    Bytes wire;
    // std::nullopt means that decode must refuse the bytes.
    std::optional<Frame> expected;
};

Frame frame(Header::Kind kind, std::string_view body = {}) {
    return {{std::move(kind)}, bytes(body)};
}

// Unknown keys are skipped whatever they hold, even when repeated, but a repeated tag or rid is
// refused. Null counts as absent for optional fields such as category or the rid of an error; for
// required fields and for quiet it is refused.
std::vector<DecodeCase> decode_cases() {
    // Holds the fields without braces, so that a case can append one more key and close the object
    // itself.
    const std::string notify = R"("t":"notify","deviceId":"d","title":"T","body":"B","threadId":"th")";
    // The shared result for quiet missing, quiet false and category null: after decoding, these
    // spellings can no longer be told apart.
    const Header::Notify plain{"d", "T", "B", "th", std::nullopt, std::nullopt, false};
    Header::Notify quiet = plain;
    quiet.quiet = true;
    return {
        // The prefix and the body.
        {"three bytes", Bytes{0, 0, 0}, std::nullopt},
        {"empty header", Bytes{0, 0, 0, 0}, std::nullopt},
        {"prefix one byte longer than what follows",
         [] {
             // The lowest byte of the big-endian prefix goes from 18 to 19, while only 18 bytes
             // follow.
             Bytes b = prefixed(R"({"t":"ok","rid":7})");
             b[3] += 1;
             return b;
         }(),
         std::nullopt},
        {"prefix exactly what follows", prefixed(R"({"t":"ok","rid":7})"), frame(Header::Ok{7})},
        {"a frame inside the body stays body",
         prefixed(R"({"t":"ok","rid":7})", "\x00\x00\x00\x0f{\"t\":\"res\"}"),
         frame(Header::Ok{7}, "\x00\x00\x00\x0f{\"t\":\"res\"}")},
        {"white space inside the header", prefixed(" \t\r\n{\"t\":\"ok\",\"rid\":7} \n", "x"),
         frame(Header::Ok{7}, "x")},
        {"another byte after the header object", prefixed(R"({"t":"ok","rid":7}x)"), std::nullopt},
        {"a second value after the header object", prefixed(R"({"t":"ok","rid":7}{})"), std::nullopt},
        {"header not JSON", prefixed(R"({"t":"ok",)"), std::nullopt},
        {"invalid UTF-8 in a string", prefixed("{\"t\":\"hello\",\"accountId\":\"\xc3\"}"), std::nullopt},
        {"header a string", prefixed(R"("ok")"), std::nullopt},
        {"header an array", prefixed(R"(["ok",7])"), std::nullopt},
        // The tag.
        {"tag not first", prefixed(R"({"rid":7,"t":"ok"})"), frame(Header::Ok{7})},
        {"tag in another case", prefixed(R"({"t":"OK","rid":7})"), std::nullopt},
        {"kind name instead of tag", prefixed(R"({"t":"PairOpen","rid":7})"), std::nullopt},
        {"no tag", prefixed(R"({"rid":7})"), std::nullopt},
        {"tag twice", prefixed(R"({"t":"ok","t":"ok","rid":7})"), std::nullopt},
        {"tag not a string", prefixed(R"({"t":19,"rid":7})"), std::nullopt},
        {"unknown tag", prefixed(R"({"t":"pong","rid":7})"), std::nullopt},
        {"escaped tag", prefixed(R"({"t":"\u006fk","rid":7})"), frame(Header::Ok{7})},
        // Keys that the kind does not have.
        {"unknown key with nested values", prefixed(R"({"t":"ok","x":{"a":[1,{"b":null}]},"rid":7,"y":[]})"),
         frame(Header::Ok{7})},
        {"another kind's key", prefixed(R"({"t":"ok","rid":7,"deviceId":5})"), frame(Header::Ok{7})},
        {"unknown key repeated", prefixed(R"({"t":"ok","x":1,"x":2,"rid":7})"), frame(Header::Ok{7})},
        // Integers.
        {"rid missing", prefixed(R"({"t":"ok"})"), std::nullopt},
        {"rid twice", prefixed(R"({"t":"ok","rid":7,"rid":7})"), std::nullopt},
        {"rid as digits in a string", prefixed(R"({"t":"ok","rid":"7"})"), std::nullopt},
        {"rid with a fraction", prefixed(R"({"t":"ok","rid":7.0})"), std::nullopt},
        {"rid with an exponent", prefixed(R"({"t":"ok","rid":7e0})"), std::nullopt},
        {"rid negative", prefixed(R"({"t":"ok","rid":-1})"), std::nullopt},
        {"rid 2^64", prefixed(R"({"t":"ok","rid":18446744073709551616})"), std::nullopt},
        {"rid 2^64 - 1", prefixed(R"({"t":"ok","rid":18446744073709551615})"),
         frame(Header::Ok{18446744073709551615u})},
        {"rid null", prefixed(R"({"t":"ok","rid":null})"), std::nullopt},
        // Text, the step, the flag and the optional fields.
        {"text null", prefixed(R"({"t":"hello","accountId":null})"), std::nullopt},
        {"text a number", prefixed(R"({"t":"hello","accountId":5})"), std::nullopt},
        {"step reveal", prefixed(R"({"t":"pair_step","rid":1,"code":"c","step":"reveal"})"),
         frame(Header::PairStep{1, "c", PairStepKind::reveal})},
        {"step unknown", prefixed(R"({"t":"pair_step","rid":1,"code":"c","step":"Hello"})"), std::nullopt},
        {"step as an index", prefixed(R"({"t":"pair_step","rid":1,"code":"c","step":0})"), std::nullopt},
        {"quiet missing", prefixed("{" + notify + "}"), frame(plain)},
        {"quiet false", prefixed("{" + notify + R"(,"quiet":false})"), frame(plain)},
        {"quiet true", prefixed("{" + notify + R"(,"quiet":true})"), frame(quiet)},
        {"quiet null", prefixed("{" + notify + R"(,"quiet":null})"), std::nullopt},
        {"quiet a number", prefixed("{" + notify + R"(,"quiet":1})"), std::nullopt},
        {"category null", prefixed("{" + notify + R"(,"category":null})"), frame(plain)},
        {"approval a number", prefixed("{" + notify + R"(,"approval":3})"), std::nullopt},
        {"notify without threadId", prefixed(R"({"t":"notify","deviceId":"d","title":"T","body":"B"})"),
         std::nullopt},
        {"error without rid", prefixed(R"({"t":"error","error":"busy"})"),
         frame(Header::Error{std::nullopt, "busy"})},
        {"error with rid null", prefixed(R"({"t":"error","rid":null,"error":"busy"})"),
         frame(Header::Error{std::nullopt, "busy"})},
        {"error without error", prefixed(R"({"t":"error","rid":3})"), std::nullopt},
        {"end without error", prefixed(R"({"t":"end","rid":3})"), frame(Header::End{3, std::nullopt})},
        // Depth: the header object is level 1; 127 levels pass, 128 do not.
        {"127 levels", prefixed(R"({"t":"ok","rid":7,"x":)" + nested(126) + "}"), frame(Header::Ok{7})},
        {"128 levels", prefixed(R"({"t":"ok","rid":7,"x":)" + nested(127) + "}"), std::nullopt},
        {"far too deep", prefixed(R"({"t":"ok","rid":7,"x":)" + nested(100000) + "}"), std::nullopt},
    };
}

} // namespace

TEST(Frame, DecodesOnlyValidFrames) {
    for (const auto& c : decode_cases()) {
        // Two optionals are equal when both are empty or both hold equal values, so one comparison
        // covers refused and accepted input alike.
        EXPECT_EQ(Frame::decode(c.wire), c.expected) << c.name;
    }
}

// Decoding and encoding again need not give back the bytes that came in: here the tag moves from
// last to first and the explicit null disappears.
TEST(Frame, EndWithoutErrorEncodesBackToTagAndRid) {
    const auto decoded = Frame::decode(prefixed(R"({"error":null,"rid":3,"t":"end"})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->encode(), prefixed(R"({"t":"end","rid":3})"));
}
