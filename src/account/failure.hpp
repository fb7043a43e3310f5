#pragma once
// Why a sign-in did not end with the credentials kept, each with the sentence the user reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_desktop::account {

struct Cancelled {}; // the user cancelled before or while waiting, or before the token was kept
struct Declined {};  // the browser came back with an `error`
struct TimedOut {};  // no usable callback in time
struct Start {       // the listener or the entropy source failed
    std::string text;
};
struct Unreachable { // the code exchange got no HTTP answer
    std::string text;
};
struct Refused {      // the code exchange's status was not 200
    std::string code; // the answer's `error`, empty when it had none
    std::uint16_t status = 0;
};
struct Unexpected { // an address or an answer that cannot be used
    std::string_view reason;
};
struct NotKept { // the credential store failed
    std::string text;
};

struct Failure {
    std::variant<Cancelled, Declined, TimedOut, Start, Unreachable, Refused, Unexpected, NotKept> kind;

    // The sentence to show; `host` is the account server's (account::host_of).
    std::string message(std::string_view host) const;
};

} // namespace varnel_desktop::account
