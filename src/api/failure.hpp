#pragma once
// Why a call to the local server failed: a kind its callers match, and the sentence that is shown or logged
// as it stands.
//
//     const auto request = api::get(base + "/events", token);
//     if (!request && request.error().kind == api::Failure::Kind::unverified) forget(token);
//     log(request.error().text);   // "server_unverified: what answers at … can't prove …"

#include <cstdint>
#include <expected>
#include <string>

namespace varnel_desktop::api {

struct Failure {
    enum class Kind : std::uint8_t {
        unreachable, // no answer: no connection, a limit that ran out, a connection that broke
        unverified,  // nothing was sent: the token may not go there, or what answers didn't prove it holds it
        http_status, // the server answered with an error status
        redirect,    // a request that carried the token was answered with a redirect, which is never followed
        read_failed, // an answer came that can't be read: a body past its bound, a line too long
        stopped,     // this side ended the exchange: the window is gone, or a reader gave up, saying why
        closed,      // the server ended the body of its event stream
    };

    Kind kind = Kind::unreachable;
    std::string text{};
    int status = 0;     // with `http_status` and `redirect`: the answer's status
    std::string body{}; // with `http_status` of a route call: the answer's body when it is text

    friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T> using Outcome = std::expected<T, Failure>;

} // namespace varnel_desktop::api
