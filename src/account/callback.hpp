#pragma once
// What the sign-in's loopback listener makes of one request that arrived whole: the browser's way back from
// the account server is GET /callback?state=…&code=… (or &error=…) on 127.0.0.1 and the listener's port.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::account {

// The account server's one-time codes: this prefix, then 43 base64url characters.
inline constexpr std::string_view code_prefix = "vrncode";
inline constexpr std::size_t code_length = 50;

struct CallbackRequest {
    std::string_view method;
    std::string_view target;              // the path with its query
    std::optional<std::string_view> host; // the first `host` header
};

struct Verdict {
    enum class Kind {
        not_found,   // another method or path: the 404 page, keep waiting
        bad_request, // not the awaited sign-in: the 400 page, keep waiting
        declined,    // the browser came back with `error`: the cancelled page, the sign-in ends
        code,        // a usable code: the sign-in goes on to the exchange
    };
    Kind kind = Kind::bad_request;
    std::string code; // for `code`
};

// `state` is compared in constant time; a query parameter given twice counts as absent.
Verdict judge(const CallbackRequest& request, std::uint16_t port, std::string_view state);

} // namespace varnel_desktop::account
