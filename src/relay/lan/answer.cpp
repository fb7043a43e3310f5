/*
 * Builds the listener's answers and turns them into HTTP/1.1 bytes. The refusals all pass through
 * `error_answer`, which gives them one content type and one body form. `refused` chooses status
 * and code from the kind of a forwarding failure, and `written` puts the head before the body.
 */
#include "relay/lan/answer.hpp"

#include <fmt/format.h>

namespace varnel_desktop::relay::lan {

Answer error_answer(std::uint16_t status, std::string_view code) {
    // Doubled braces stand for literal ones in the format string; only the inner pair takes the
    // code.
    return {status, "application/json", fmt::format(R"({{"error":"{}"}})", code)};
}

Answer bad_request(std::uint16_t status) {
    return error_answer(status, "bad_request");
}

Answer not_found() {
    return error_answer(404, "not_found");
}

Answer busy() {
    return error_answer(503, "busy");
}

Answer unknown_device() {
    return error_answer(401, "unknown_device");
}

Answer gone() {
    return error_answer(400, "gone");
}

Answer refused(const forward::Failure& failure) {
    using Kind = forward::Failure::Kind;
    if (failure.kind == Kind::replayed_request || failure.kind == Kind::stale_request) {
        return error_answer(409, forward::code(failure.kind));
    }
    // The code is fixed rather than taken from the failure, so the device cannot tell one server
    // failure from another.
    if (forward::of_server(failure.kind)) {
        return error_answer(502, forward::code(Kind::server_unreachable));
    }
    return error_answer(400, forward::code(failure.kind));
}

std::string_view reason(std::uint16_t status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // The space after the status is still written when the reason is empty, as HTTP/1.1 requires.
    default:
        return "";
    }
}

// The `connection` field only announces what happens next; after `KeepAlive::no` the caller has to
// close the connection itself.
std::string written(const Answer& answer, KeepAlive keep_alive) {
    // The length counts the body's bytes, which lets a client on a kept-alive connection find
    // where the next answer begins.
    std::string out =
        fmt::format("HTTP/1.1 {} {}\r\ncontent-type: {}\r\ncontent-length: {}\r\nconnection: {}\r\n\r\n",
                    answer.status, reason(answer.status), answer.content_type, answer.body.size(),
                    keep_alive == KeepAlive::yes ? "keep-alive" : "close");
    out += answer.body;
    return out;
}

} // namespace varnel_desktop::relay::lan
