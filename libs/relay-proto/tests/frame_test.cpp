#include "relay-proto/frame.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace varnel_relay_proto;

namespace {

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes prefixed(std::string_view json, std::string_view body = {}) {
    Bytes out;
    append_u32_be(out, static_cast<std::uint32_t>(json.size()));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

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

TEST(Frame, EncodesEveryKindByteForByte) {
    for (const auto& [header, json] : wire_cases) {
        const Frame frame{header, bytes("body")};
        EXPECT_EQ(frame.encode(), prefixed(json, "body")) << json;
        const Frame empty{header, {}};
        EXPECT_EQ(empty.encode(), prefixed(json)) << json;
    }
}

TEST(Frame, LayoutOfTheOkExample) {
    const Frame frame{{Header::Ok{7}}, bytes("abc")};
    const Bytes expected = {0x00, 0x00, 0x00, 0x12, '{', '"', 't', '"', ':', '"', 'o', 'k', '"',
                            ',',  '"',  'r',  'i',  'd', '"', ':', '7', '}', 'a', 'b', 'c'};
    EXPECT_EQ(frame.encode(), expected);
}
