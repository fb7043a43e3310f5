#pragma once
// The fixed error answers of the home pairing routes: a JSON object whose one key is `error`, written without
// spaces, and its HTTP status.

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::home {

enum class Refusal : std::uint8_t {
    rate_limited,    // 429: too many requests or too many tries
    bad_request,     // 400: the Hello is unreadable, or the session refused it
    no_such_code,    // 404: no open pairing with this code, or it has expired
    already_claimed, // 409: the pairing secret was already handed to a device
    pairing_ended,   // 410: no open pairing with this code and secret, or it has expired
    wrong_step,      // 409: the Reveal does not come right after the Hello
    pairing_refused, // 409: the session refused the Reveal; the pairing is closed
    internal,        // 500: the Mac's own reply did not read back as a JSON object
};

struct Answer {
    std::uint16_t status = 0;
    std::string body;

    friend bool operator==(const Answer&, const Answer&) = default;
};

// The code the device reads: "rate_limited".
std::string_view error_code(Refusal refusal);
Answer refused(Refusal refusal);
Answer rate_limited();
Answer ended();

} // namespace varnel_desktop::relay::home
