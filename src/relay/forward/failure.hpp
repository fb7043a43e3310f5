#pragma once
// Why a device's request was not forwarded, or why its event stream ended: a kind, and a text for this
// computer's log that begins with the kind's code word. What a device is told ("bad_path",
// "server_unreachable" in a relay frame or a home-network answer) is derived from the kind, here only; the
// description after the code stays on this computer.
//
//     auto sealed = forward::handle_with(…);
//     if (!sealed) return err(forward::code(sealed.error().kind));   // "cannot_open", "server_unverified", …
//     log(sealed.error().text);   // "server_unreachable: Couldn't connect to server"

#include "api/failure.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::forward {

struct Failure {
    enum class Kind : std::uint8_t {
        cannot_open,        // the envelope doesn't open with the device's key
        stale_request,      // stamped out of its window, or before the agent started
        replayed_request,   // the device sent this id before
        rate_limited,       // the device has sent more ids than are remembered for it
        bad_method,         // a method that is not forwarded
        bad_path,           // a path that is not forwarded
        server_unverified,  // the local server didn't prove it holds the token, so nothing was sent
        server_unreachable, // no answer from the local server, or a request that can't be sent as it stands
        server_read_failed, // the local server's answer could not be read whole
    };

    Kind kind = Kind::server_unreachable;
    std::string text{}; // the code alone, or the code, ": " and what went wrong

    friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T> using Forwarded = std::expected<T, Failure>;

// The code word of the kind, as devices are told it: "cannot_open", "server_read_failed", …
[[nodiscard]] std::string_view code(Failure::Kind kind);

// Whether the local server is what failed (the `server_…` kinds).
[[nodiscard]] bool of_server(Failure::Kind kind);

// A failure whose text is its code alone, or its code followed by ": " and `description`.
[[nodiscard]] Failure failure(Failure::Kind kind);
[[nodiscard]] Failure failure(Failure::Kind kind, std::string_view description);

// The failure of a proof of the local server (api::proven_token), its text kept as it stands.
[[nodiscard]] Failure of_proof(api::Failure failure);

} // namespace varnel_desktop::relay::forward
