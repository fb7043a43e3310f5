#pragma once
// What the home-network listener answers: a status, a content type and a body, written with a head of four
// fixed lines. Its own refusals are a JSON object whose only key `error` holds a code word
// ({"error":"busy"}); what the local server answered travels sealed inside a 200 answer.

#include "relay/forward/failure.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::lan {

struct Answer {
    std::uint16_t status = 200;
    std::string content_type;
    std::string body;

    friend bool operator==(const Answer&, const Answer&) = default;
};

enum class KeepAlive : bool { no, yes };

// {"error":"<code>"} as "application/json"; the codes are snake_case words that need no escaping.
Answer error_answer(std::uint16_t status, std::string_view code);
Answer bad_request(std::uint16_t status); // "bad_request" with 400, 408, 413 or 431
Answer not_found();
Answer busy();
Answer unknown_device();
// A stream that ended, without a failure, before its head went out: 400 "gone".
Answer gone();

// The answer for a failure of forwarding or of a stream: replays and stale requests 409 with their code, the
// local server's failures 502 "server_unreachable" (what went wrong stays on this computer), any other 400
// with its code.
Answer refused(const forward::Failure& failure);

// "OK", "Not Found", …; empty for a status without a reason here.
std::string_view reason(std::uint16_t status);
// The head ("HTTP/1.1 …", content-type, content-length, connection) and the body, as written.
std::string written(const Answer& answer, KeepAlive keep_alive);

} // namespace varnel_desktop::relay::lan
