/*
 * Turns a refusal of the pairing routes into its HTTP status and its code word, joined in
 * `refused`. Both switches name each refusal and have no default, so a compiler can warn when a
 * new one is missing. A value outside the enumeration falls through to 500 and "internal".
 */
#include "relay/home/answer.hpp"

#include "relay-proto/json_out.hpp"

namespace varnel_desktop::relay::home {
namespace {

std::uint16_t status_of(Refusal refusal) {
    switch (refusal) {
    case Refusal::rate_limited:
        return 429;
    case Refusal::bad_request:
        return 400;
    case Refusal::no_such_code:
        return 404;
    // These three share a status, so only the code word in the body tells them apart.
    case Refusal::already_claimed:
    case Refusal::wrong_step:
    case Refusal::pairing_refused:
        return 409;
    case Refusal::pairing_ended:
        return 410;
    case Refusal::internal:
        return 500;
    }
    return 500;
}

} // namespace

std::string_view error_code(Refusal refusal) {
    switch (refusal) {
    case Refusal::rate_limited:
        return "rate_limited";
    case Refusal::bad_request:
        return "bad_request";
    case Refusal::no_such_code:
        return "no_such_code";
    case Refusal::already_claimed:
        return "already_claimed";
    case Refusal::pairing_ended:
        return "pairing_ended";
    case Refusal::wrong_step:
        return "wrong_step";
    case Refusal::pairing_refused:
        return "pairing_refused";
    case Refusal::internal:
        return "internal";
    }
    return "internal";
}

// `no_such_code`, for example, gives 404 with {"error":"no_such_code"}.
Answer refused(Refusal refusal) {
    return {status_of(refusal), varnel_relay_proto::JsonObject().text("error", error_code(refusal)).finish()};
}

Answer rate_limited() {
    return refused(Refusal::rate_limited);
}

Answer ended() {
    return refused(Refusal::pairing_ended);
}

} // namespace varnel_desktop::relay::home
